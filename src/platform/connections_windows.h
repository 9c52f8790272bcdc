// Windows only: which rows of the system's IPv4 TCP table a cut ends. Apart from the call
// that ends them, so that a test under Wine (which has no SetTcpEntry) can check the choice
// against the table of its own real sockets.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <string>
#include <vector>

namespace vorlentix::platform {

// The rows whose remote end is one of `addresses` (IPv4 text; others are passed over) on
// port 80 or 443, in a state that carries a page's traffic.
std::vector<MIB_TCPROW> tcpRowsToCut(const MIB_TCPTABLE& table, const std::vector<std::string>& addresses);
// The system's IPv4 TCP table as GetTcpTable gives it (empty when it cannot be read).
std::vector<char> tcpTable();

} // namespace vorlentix::platform
