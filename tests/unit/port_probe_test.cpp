#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/port_probe.h"

namespace kalvento::server {
namespace {

// Other tests probe the real range at the same time, so these tests hold a
// range of their own: ten consecutive loopback ports below the ephemeral range.
constexpr int rangeSize = 10;

int listenOn(std::int64_t port) {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return -1;
    }
    sockaddr_in address = loopbackProbeAddress(port);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(descriptor, 1) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool canBind(std::int64_t port) {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackProbeAddress(port);
    bool bound =
        ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(descriptor);
    return bound;
}

// ctest runs these tests in parallel processes; one that scans for a range
// could briefly hold a port another has just freed for its probe. The lock
// lets one range holder at a time exist.
class RangeLock {
  public:
    RangeLock() {
        const std::string path =
            (std::filesystem::temp_directory_path() / "kalvento-unit-port-range.lock").string();
        descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor_ < 0 || ::flock(descriptor_, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock " + path);
        }
    }
    ~RangeLock() { ::close(descriptor_); }
    RangeLock(const RangeLock&) = delete;
    RangeLock& operator=(const RangeLock&) = delete;

  private:
    int descriptor_ = -1;
};

class HeldRange {
  public:
    HeldRange() {
        for (std::int64_t base = 21000; base + rangeSize < 32000; base += rangeSize) {
            for (int i = 0; i < rangeSize; ++i) {
                int descriptor = listenOn(base + i);
                if (descriptor < 0) {
                    break;
                }
                held_.push_back(descriptor);
            }
            if (held_.size() == static_cast<std::size_t>(rangeSize)) {
                first_ = base;
                return;
            }
            releaseAll();
        }
        throw std::runtime_error("no ten consecutive free loopback ports");
    }
    ~HeldRange() { releaseAll(); }
    HeldRange(const HeldRange&) = delete;
    HeldRange& operator=(const HeldRange&) = delete;

    std::int64_t first() const { return first_; }
    std::int64_t last() const { return first_ + rangeSize - 1; }
    void release(int index) {
        if (held_[index] >= 0) {
            ::close(held_[index]);
            held_[index] = -1;
        }
    }

  private:
    void releaseAll() {
        for (int descriptor : held_) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
        held_.clear();
    }

    RangeLock lock_;
    std::vector<int> held_;
    std::int64_t first_ = 0;
};

// The real socket calls, counted.
struct CountedCalls {
    int creates = 0;
    std::vector<std::int64_t> boundPorts;
    std::vector<int> opened;
    std::vector<int> closed;

    ProbeSocketCalls calls(std::function<int()> create = systemProbeSocketCalls().createSocket) {
        ProbeSocketCalls real = systemProbeSocketCalls();
        return {
            .createSocket =
                [this, create] {
                    ++creates;
                    int descriptor = create();
                    if (descriptor >= 0) {
                        opened.push_back(descriptor);
                    }
                    return descriptor;
                },
            .bind =
                [this, real](int descriptor, const sockaddr_in& address) {
                    boundPorts.push_back(ntohs(address.sin_port));
                    return real.bind(descriptor, address);
                },
            .close =
                [this, real](int descriptor) {
                    closed.push_back(descriptor);
                    real.close(descriptor);
                },
        };
    }
};

TEST(PortProbe, FirstFreePortOfTheRange) {
    HeldRange range;
    range.release(0);
    CountedCalls counted;
    EXPECT_EQ(probeFreePort(range.first(), range.last(), counted.calls()), range.first());
    EXPECT_EQ(counted.creates, 1);
    EXPECT_EQ(counted.closed, counted.opened);
}

TEST(PortProbe, TakenPortIsSkippedAndEveryProbeSocketClosed) {
    HeldRange range;
    for (int i = 1; i < rangeSize; ++i) {
        range.release(i);
    }
    CountedCalls counted;
    EXPECT_EQ(probeFreePort(range.first(), range.last(), counted.calls()), range.first() + 1);
    EXPECT_EQ(counted.boundPorts, (std::vector<std::int64_t>{range.first(), range.first() + 1}));
    EXPECT_EQ(counted.closed, counted.opened);
    // Nothing is left on the chosen port for the server to trip over.
    EXPECT_TRUE(canBind(range.first() + 1));
    EXPECT_FALSE(canBind(range.first())) << "the test's own listener must stay";
}

// The port the last server listened on, as it is right after a quit: the
// server closed its connections first, so they wait in TIME-WAIT on that port.
TEST(PortProbe, PortWithOnlyTimeWaitConnectionsIsFreeOneWithAListenerTaken) {
    HeldRange range;
    std::int64_t port = range.first();
    range.release(0);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)), 0);
    sockaddr_in address = loopbackProbeAddress(port);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // A listener that set SO_REUSEADDR itself, as Node's does, still holds its port.
    EXPECT_EQ(probeFreePort(port, port), std::nullopt);

    for (int connection = 0; connection < 3; ++connection) {
        int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
                  0);
        int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        ::close(accepted);  // the server's side closes first and keeps the TIME-WAIT
        char byte;
        EXPECT_EQ(::read(client, &byte, 1), 0);
        ::close(client);
    }
    ::close(listener);
    // The kernel moves the server's sockets to TIME-WAIT once the client's FIN
    // is acknowledged; a plain bind is refused from then on for about a minute.
    for (int attempt = 0; attempt < 100 && canBind(port); ++attempt) {
        ::usleep(10000);
    }
    ASSERT_FALSE(canBind(port)) << "no TIME-WAIT connection on the port";
    EXPECT_EQ(probeFreePort(port, port), port);
}

TEST(PortProbe, WholeRangeTakenGivesNothingAfterTenProbes) {
    HeldRange range;
    CountedCalls counted;
    EXPECT_EQ(probeFreePort(range.first(), range.last(), counted.calls()), std::nullopt);
    std::vector<std::int64_t> everyPort;
    for (std::int64_t port = range.first(); port <= range.last(); ++port) {
        everyPort.push_back(port);
    }
    EXPECT_EQ(counted.creates, rangeSize);
    EXPECT_EQ(counted.boundPorts, everyPort);
    EXPECT_EQ(counted.closed, counted.opened);
}

TEST(PortProbe, SocketThatCannotBeCreatedCountsAsTaken) {
    HeldRange range;
    for (int i = 0; i < rangeSize; ++i) {
        range.release(i);
    }
    CountedCalls failing;
    EXPECT_EQ(probeFreePort(range.first(), range.last(), failing.calls([] { return -1; })),
              std::nullopt);
    EXPECT_EQ(failing.creates, rangeSize);
    EXPECT_TRUE(failing.boundPorts.empty());
    EXPECT_TRUE(failing.closed.empty());

    // Only the first creation fails: the next candidate is taken.
    int attempts = 0;
    auto failOnce = [&attempts] {
        return attempts++ == 0 ? -1 : systemProbeSocketCalls().createSocket();
    };
    CountedCalls once;
    EXPECT_EQ(probeFreePort(range.first(), range.last(), once.calls(failOnce)), range.first() + 1);
    EXPECT_EQ(once.closed, once.opened);
}

TEST(PortProbe, LoopbackAddressInNetworkOrder) {
    sockaddr_in address = loopbackProbeAddress(3210);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(address.sin_port, htons(3210));
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    const unsigned char* port = reinterpret_cast<const unsigned char*>(&address.sin_port);
    EXPECT_EQ(port[0], 0x0C);
    EXPECT_EQ(port[1], 0x8A);
    const unsigned char* host = reinterpret_cast<const unsigned char*>(&address.sin_addr);
    EXPECT_EQ((std::vector<unsigned>{host[0], host[1], host[2], host[3]}),
              (std::vector<unsigned>{127, 0, 0, 1}));
    for (unsigned char byte : address.sin_zero) {
        EXPECT_EQ(byte, 0);
    }
}

TEST(PortProbe, BaseURLForPort) {
    EXPECT_EQ(baseURLForPort(3210), std::optional<std::string>("http://127.0.0.1:3210"));
    EXPECT_EQ(baseURLForPort(3219), std::optional<std::string>("http://127.0.0.1:3219"));
    EXPECT_EQ(baseURLForPort(70000), std::nullopt);
}

}  // namespace
}  // namespace kalvento::server
