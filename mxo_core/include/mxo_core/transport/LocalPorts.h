#pragma once

/** What the system tells about this machine's TCP ports. */
namespace mxo::localPorts
{

/** Whether a TCP socket of this user listens on 127.0.0.1 at the port: a Vorta listens there
    only, and any local user could have planted a listener elsewhere. On Linux the socket table
    (/proc/net/tcp) tells; where nothing tells, every port passes. */
bool isOwnLoopbackListener (int port);

} // namespace mxo::localPorts
