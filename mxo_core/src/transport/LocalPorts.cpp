#include <mxo_core/transport/LocalPorts.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace mxo::localPorts
{

bool isOwnLoopbackListener (int port)
{
    if (port < 1 || port > 65535)
        return false;

   #if defined(__linux__)
    // Rows of "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...": the address is
    // the network-order word printed as a native number, the port in host order, both in hex.
    constexpr auto listening = 0x0A;
    const auto loopback = (unsigned long) htonl (INADDR_LOOPBACK);
    const auto user = (unsigned long) ::geteuid();

    std::ifstream table ("/proc/net/tcp");
    std::string line;
    std::getline (table, line); // the header
    while (std::getline (table, line))
    {
        std::istringstream row (line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (! (row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;

        const auto colon = local.find (':');
        if (colon == std::string::npos)
            continue;

        if (std::strtoul (local.substr (0, colon).c_str(), nullptr, 16) == loopback
            && std::strtol (local.c_str() + colon + 1, nullptr, 16) == port
            && std::strtol (state.c_str(), nullptr, 16) == listening
            && std::strtoul (uid.c_str(), nullptr, 10) == user)
            return true;
    }
    return false;
   #else
    return true;
   #endif
}

} // namespace mxo::localPorts
