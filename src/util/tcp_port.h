#pragma once

// TCP ports as the user gives them: 0 and everything above 65535 name no port to connect to.
namespace tcp_port {

inline constexpr int Highest = 65535;

constexpr bool IsUsable(int port) { return port >= 1 && port <= Highest; }

}  // namespace tcp_port
