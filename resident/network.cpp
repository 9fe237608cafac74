// The network test: a bindery access-level request (int 21h E3h, 46h). The
// station counts as logged in when the shell answers AL = 0 with an object
// identifier that is not 0.
#include "resident/network.h"

#include "resident/kernel_data.h"
#include "resident/service_call.h"

bool NetworkLoggedIn() {
    uint8_t* request = Kernel.NetRequest;
    request[0] = 0x01;  // length word 0001h
    request[1] = 0x00;
    request[2] = 0x46;  // get bindery access level
    uint8_t* reply = Kernel.NetReply;
    reply[0] = 0x05;  // length word 0005h
    reply[1] = 0x00;
    for (uint8_t i = 2; i < 7; ++i) reply[i] = 0;
    const FarPointer in = ProgramAddress(request);
    const FarPointer out = ProgramAddress(reply);
    Service.DS = in.Segment;
    Service.SI = in.Offset;
    Service.ES = out.Segment;
    Service.DI = out.Offset;
    const uint16_t ax = Call(0x21, 0xE300);
    const bool identified = reply[3] | reply[4] | reply[5] | reply[6];
    return LowByte(ax) == 0 && identified;
}
