// Calls: dialling, answering, the ring alert, result messages, hanging up.
#pragma once

void ReportResult();
void Dial();
void Answer();
void HangUp();
void RingAlert();
