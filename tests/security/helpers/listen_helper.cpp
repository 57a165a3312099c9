// A program that listens on every address: it binds a TCP port on 0.0.0.0
// (the port given as its one argument, 0 for any), prints the port, then holds
// it (and `count` loopback connections to it, if a second argument asks for
// them) until its standard input closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 1;
    if (::listen(listener, 4096) != 0) return 1;
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    std::vector<int> held;
    sockaddr_in loopback = address;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int index = 0; index < count; ++index) {
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)) != 0) return 1;
        const int accepted = ::accept(listener, nullptr, nullptr);
        if (accepted < 0) return 1;
        held.push_back(client);
        held.push_back(accepted);
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
