// This copy's resident info block and its answers to the identification calls.
#include "resident/resident_info.h"

constinit ResidentInfoBlock ResidentInfo{};

bool AnswerIdentification(InterruptFrame& frame) {
    if (!ResidentInfo.Registered) return false;
    const FarPointer self = ProgramAddress(&ResidentInfo);
    if (frame.Regs.AX == IdentifyCall && frame.Regs.ES == 0 && frame.Regs.DI == 0) {
        frame.Regs.AX = IdentifyAnswer;
        frame.Regs.ES = self.Segment;
        frame.Regs.DI = self.Offset;
    } else if (frame.Regs.AX == IdentifyCommonAreaCall) {
        frame.Regs.AX = IdentifyCommonAreaAnswer;
        PokeWord(0x0040, CommonAreaOffset, self.Offset);
        PokeWord(0x0040, CommonAreaOffset + 2, self.Segment);
    } else {
        return false;
    }
    ResidentInfo.Previous = FarPointer{0, 0};
    return true;
}
