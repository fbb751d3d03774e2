/*
 * Runs a loopback HTTP CONNECT proxy on blocking sockets, with one thread accepting and a further
 * one for each connection. A connection's request head is read and recorded, checked for its
 * method and the required credentials, and then the target is dialled and bytes are copied until
 * the tunnel ends. Tests read the records and set the credentials from their own thread, so mutex_
 * guards these and the list of workers.
 */
#include "support/ConnectProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testing_support {
namespace {

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a peer that has closed into an error return; without it SIGPIPE would
        // end the test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int connectTo(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = -1;
    // A name may resolve to several addresses, with the target listening on just one, so they are
    // tried in turn. fd is back at -1 after a failed connect, which keeps the loop going and is
    // also the result when none answers.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

// Copies bytes both ways until either side closes.
void pipeBoth(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[64 * 1024];
    for (;;) {
        // Thirty seconds without traffic in either direction end the tunnel too, which bounds how
        // long the destructor waits for an idle one.
        if (::poll(fds, 2, 30000) <= 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || !sendAll(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) {
                    return;
                }
            }
        }
    }
}

} // namespace

ConnectProxy::ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The zeroed sin_port asks the system for a free port; getsockname() then tells which one it
    // chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Only the accept loop adds workers, so once it has ended the list is final. The joins run
    // without the lock, since a worker still in serve() may need mutex_ to finish.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

void ConnectProxy::requireAuthorization(std::string value) {
    std::lock_guard lock(mutex_);
    requiredAuthorization_ = std::move(value);
}

std::vector<std::string> ConnectProxy::tunnels() const {
    std::lock_guard lock(mutex_);
    return tunnels_;
}

std::vector<std::string> ConnectProxy::heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

void ConnectProxy::acceptLoop() {
    while (!stopping_) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, client] { serve(client); });
    }
}

void ConnectProxy::serve(int client) {
    std::string head;
    char c = 0;
    // One byte at a time, so that nothing after the blank line is taken: bytes of the tunnelled
    // protocol must stay in the socket for pipeBoth().
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 &&
           ::recv(client, &c, 1, 0) == 1) {
        head += c;
    }
    {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
    }
    const std::string verb = "CONNECT ";
    // For "CONNECT localhost:443 HTTP/1.1" the search starts at 8 and finds the space at 21, so
    // the target is the 13 characters between.
    const std::size_t targetEnd = head.find(' ', verb.size());
    if (head.compare(0, verb.size(), verb) != 0 || targetEnd == std::string::npos) {
        const char refusal[] =
            "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(client, refusal, sizeof refusal - 1);
        ::close(client);
        return;
    }
    const std::string target = head.substr(verb.size(), targetEnd - verb.size());
    std::string required;
    {
        std::lock_guard lock(mutex_);
        required = requiredAuthorization_;
    }
    // The line breaks on both sides make this match one whole header line, case included. A
    // request refused here is in heads() but not in tunnels().
    if (!required.empty() &&
        head.find("\r\nProxy-Authorization: " + required + "\r\n") == std::string::npos) {
        const char refusal[] = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                               "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n"
                               "Connection: close\r\n\r\n";
        sendAll(client, refusal, sizeof refusal - 1);
        ::close(client);
        return;
    }
    {
        // Recorded before dialling, so a target answered with 502 is listed as well.
        std::lock_guard lock(mutex_);
        tunnels_.push_back(target);
    }
    const std::size_t colon = target.rfind(':');
    const int upstream = connectTo(target.substr(0, colon), target.substr(colon + 1));
    if (upstream < 0) {
        const char failure[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(client, failure, sizeof failure - 1);
        ::close(client);
        return;
    }
    const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (sendAll(client, established, sizeof established - 1)) {
        pipeBoth(client, upstream);
    }
    ::close(upstream);
    ::close(client);
}

} // namespace testing_support
