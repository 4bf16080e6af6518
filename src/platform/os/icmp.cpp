// The part of ICMP echo that needs no OS call.
#include "platform/os/icmp.h"

namespace kivo::icmp {

const char* wayName(Way way)
{
    switch (way) {
    case Way::Datagram:
        return "ICMP datagram socket";
    case Way::Raw:
        return "raw ICMP socket";
    case Way::Program:
        return "ping program";
    case Way::None:
        return "none";
    }
    return "none";
}

} // namespace kivo::icmp
