#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A small HTTP CONNECT proxy on 127.0.0.1, serving from threads of its own (so that a test may block
// on a child process meanwhile). Each CONNECT is recorded and tunnelled to its target; anything else
// is answered 405.
class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return port_; }
    // From now on a CONNECT without this Proxy-Authorization value (e.g. "Basic Y2k6czNjcjN0") is
    // answered 407 and its connection closed, as many proxies do.
    void requireAuthorization(std::string value);
    // The targets ("host:port") of every CONNECT so far, in order.
    std::vector<std::string> tunnels() const;
    // The request heads received (request line and headers), for checks of what a client sent.
    std::vector<std::string> heads() const;

private:
    void acceptLoop();
    void serve(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::string> tunnels_;
    std::vector<std::string> heads_;
    std::string requiredAuthorization_;
    std::vector<std::thread> workers_;
};

} // namespace testing_support
