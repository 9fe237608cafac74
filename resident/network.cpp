// The network test: a bindery access-level request (int 21h E3h, 46h). The
// station counts as logged in when the shell answers AL = 0 with an object
// identifier that is not 0.
#include "resident/network.h"

#include "resident/kernel_data.h"
#include "resident/service_call.h"

bool NetworkLoggedIn() {
    // The request and the reply's length word are the kernel's load values.
    uint8_t* reply = Kernel.NetReply;
    for (uint8_t i = 2; i < 7; ++i) reply[i] = 0;
    const FarPointer in = ProgramAddress(Kernel.NetRequest);
    const FarPointer out = ProgramAddress(reply);
    Service.DS = in.Segment;
    Service.SI = in.Offset;
    Service.ES = out.Segment;
    Service.DI = out.Offset;
    const uint16_t ax = Call(0x21, 0xE300);
    const bool identified = reply[3] | reply[4] | reply[5] | reply[6];
    return LowByte(ax) == 0 && identified;
}
