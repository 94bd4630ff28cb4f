#include "server/listener_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

namespace kalvento::server {
namespace {

// Port 3210 is 0C8A, 3211 is 0C8B. Addresses are 32-bit words in host order.
constexpr const char* procNetTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:0C8A 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "1001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:0C8A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "1002 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0100007F:0C8B 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "1003 1 0000000000000000 100 0 0 10 0\n"
    "   3: 0200007F:0C8A 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "1004 1 0000000000000000 100 0 0 10 0\n"
    "   4: 0101A8C0:0C8A 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "1005 1 0000000000000000 100 0 0 10 0\n"
    "   5: 0100007F:0C8A 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 "
    "1006 1 0000000000000000 20 4 30 10 -1\n"
    "   6: 0100007F:D431 0100007F:0C8A 01 00000000:00000000 00:00000000 00000000     0        0 "
    "1007 1 0000000000000000 20 4 30 10 -1\n"
    "   7: 0100007F:0C8A 0100007F:D432 06 00000000:00000000 03:00000F9E 00000000     0        0 "
    "0 3 0000000000000000\n";

constexpr const char* procNetTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:0C8A 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 2001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0000000000000000FFFF00000100007F:0C8A 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 2002 1 0000000000000000 100 0 0 10 0\n"
    "   2: 00000000000000000000000001000000:0C8A 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 2003 1 0000000000000000 100 0 0 10 0\n"
    "   3: 0000000000000000FFFF00000200007F:0C8A 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 2004 1 0000000000000000 100 0 0 10 0\n"
    "   4: 00000000000000000000000000000000:0C8B 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 2005 1 0000000000000000 100 0 0 10 0\n";

TEST(LoopbackListenerInodes, OnlyListenersTakingConnectionsToLoopbackPort) {
    // 127.0.0.1 and 0.0.0.0 count; another port, 127.0.0.2, 192.168.1.1 and
    // connections (either side) and TIME_WAIT do not.
    EXPECT_EQ(loopbackListenerInodes(procNetTcp, 3210), (std::set<unsigned long>{1001, 1002}));
    EXPECT_EQ(loopbackListenerInodes(procNetTcp, 3211), (std::set<unsigned long>{1003}));
    // :: and ::ffff:127.0.0.1 count; ::1 and ::ffff:127.0.0.2 take no IPv4 loopback connections.
    EXPECT_EQ(loopbackListenerInodes(procNetTcp6, 3210), (std::set<unsigned long>{2001, 2002}));
    EXPECT_EQ(loopbackListenerInodes(procNetTcp6, 3211), (std::set<unsigned long>{2005}));
    EXPECT_TRUE(loopbackListenerInodes(procNetTcp, 3212).empty());
    EXPECT_TRUE(loopbackListenerInodes("", 3210).empty());
    EXPECT_TRUE(loopbackListenerInodes("  sl  local_address\n   0: garbage\n", 3210).empty());
}

int listener(int family, std::uint16_t port, bool reusePort) {
    int descriptor = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return -1;
    }
    int on = 1;
    if (reusePort) {
        ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    }
    int bound = -1;
    if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } else {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_any;
        bound = ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    if (bound != 0 || ::listen(descriptor, 4) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

std::uint16_t portOf(int descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET
               ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
               : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

class Socket {
  public:
    explicit Socket(int descriptor) : descriptor_(descriptor) {
        if (descriptor_ < 0) {
            throw std::runtime_error("socket setup failed");
        }
    }
    ~Socket() { ::close(descriptor_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    std::uint16_t port() const { return portOf(descriptor_); }

  private:
    int descriptor_;
};

// A child (or, when nested, a grandchild) that listens on 127.0.0.1 until
// this object goes.
class ListeningDescendant {
  public:
    explicit ListeningDescendant(bool grandchild, bool reusePort = false) {
        int report[2];
        int release[2];
        if (::pipe(report) != 0 || ::pipe(release) != 0) {
            throw std::runtime_error("pipe failed");
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::close(report[0]);
            ::close(release[1]);
            if (grandchild) {
                pid_t inner = ::fork();
                if (inner != 0) {
                    ::close(report[1]);
                    ::close(release[0]);
                    int status = 0;
                    ::waitpid(inner, &status, 0);
                    ::_exit(0);
                }
            }
            int descriptor = listener(AF_INET, 0, reusePort);
            struct {
                pid_t pid;
                std::uint16_t port;
            } message{::getpid(), descriptor >= 0 ? portOf(descriptor) : std::uint16_t{0}};
            ssize_t ignored = ::write(report[1], &message, sizeof(message));
            (void)ignored;
            char byte;
            while (::read(release[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(release[0]);
        release_ = release[1];
        struct {
            pid_t pid;
            std::uint16_t port;
        } message{};
        ssize_t got = ::read(report[0], &message, sizeof(message));
        ::close(report[0]);
        if (got != static_cast<ssize_t>(sizeof(message)) || message.port == 0) {
            throw std::runtime_error("the child did not listen");
        }
        listenerPid_ = message.pid;
        port_ = message.port;
    }
    ~ListeningDescendant() {
        ::close(release_);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
    ListeningDescendant(const ListeningDescendant&) = delete;
    ListeningDescendant& operator=(const ListeningDescendant&) = delete;

    pid_t child() const { return child_; }
    pid_t listenerPid() const { return listenerPid_; }
    std::uint16_t port() const { return port_; }

  private:
    pid_t child_ = -1;
    pid_t listenerPid_ = -1;
    int release_ = -1;
    std::uint16_t port_ = 0;
};

TEST(LoopbackListenerBelongsTo, OwnListenerBelongsToThisProcess) {
    Socket own(listener(AF_INET, 0, false));
    EXPECT_TRUE(loopbackListenerBelongsTo(::getpid(), own.port()));

    // A dual-stack wildcard listener, as a server that binds "::" has.
    int wildcard = listener(AF_INET6, 0, false);
    if (wildcard >= 0) {
        Socket dualStack(wildcard);
        EXPECT_TRUE(loopbackListenerBelongsTo(::getpid(), dualStack.port()));
    }
}

TEST(LoopbackListenerBelongsTo, DescendantsListenersBelongToTheTree) {
    for (bool grandchild : {false, true}) {
        SCOPED_TRACE(grandchild ? "grandchild" : "child");
        ListeningDescendant descendant(grandchild);
        EXPECT_TRUE(loopbackListenerBelongsTo(::getpid(), descendant.port()));
        EXPECT_TRUE(loopbackListenerBelongsTo(descendant.child(), descendant.port()));
        EXPECT_TRUE(loopbackListenerBelongsTo(descendant.listenerPid(), descendant.port()));
    }
}

TEST(LoopbackListenerBelongsTo, ListenerOfAnotherTreeIsNotOwned) {
    // Forked before the listener exists, so it holds no copy of it.
    pid_t unrelated = ::fork();
    if (unrelated == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(unrelated, 0);
    {
        Socket own(listener(AF_INET, 0, false));
        EXPECT_FALSE(loopbackListenerBelongsTo(unrelated, own.port()));
        EXPECT_TRUE(loopbackListenerBelongsTo(::getpid(), own.port()));
    }
    ::kill(unrelated, SIGKILL);
    int status = 0;
    ::waitpid(unrelated, &status, 0);
}

TEST(LoopbackListenerBelongsTo, EveryListenerOnThePortMustBeOwned) {
    // Another program listening beside our child on the same port.
    ListeningDescendant child(false, true);
    ASSERT_TRUE(loopbackListenerBelongsTo(child.child(), child.port()));
    Socket beside(listener(AF_INET, child.port(), true));
    EXPECT_FALSE(loopbackListenerBelongsTo(child.child(), child.port()));
    EXPECT_TRUE(loopbackListenerBelongsTo(::getpid(), child.port()));
}

TEST(LoopbackListenerBelongsTo, NoListenerIsNotOwned) {
    // Bound without listening: the port is ours, so nobody else listens on it either.
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    Socket bound(descriptor);
    EXPECT_FALSE(loopbackListenerBelongsTo(::getpid(), bound.port()));
}

}  // namespace
}  // namespace kalvento::server
