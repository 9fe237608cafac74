// The characters of DTMF textphones as key sequences (V.18 Annex B's table,
// as the DSP library keeps it) and back.
#pragma once

#include <cstdint>
#include <string>

namespace modem {

// The keys of one character ("**9" a line end); empty when DTMF textphones
// have no such character.
std::string DtmfEncode(uint8_t ascii);
// The text of one complete key sequence (a line end as CR LF; the Nordic
// letters, which 7-bit ASCII lacks, as "?").
std::string DtmfDecode(const std::string& keys);

}  // namespace modem
