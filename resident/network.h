// Whether a network shell is loaded and the station logged in: asked once
// at start and before each popup.
#pragma once

bool NetworkLoggedIn();
