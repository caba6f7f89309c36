#pragma once

#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// An HTTP server on 127.0.0.1 (a free port) in a thread of its own, answering every request
// with one configured reply and remembering what it received.
class LoopbackHttpServer {
public:
    struct Received {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
        std::string body;
        std::string header(const std::string& name) const;
        int count(const std::string& name) const;
    };
    struct Reply {
        int status = 200;
        std::string body;
        // Never answer; the connection stays open until the server goes away.
        bool silent = false;
        // When set, the body goes out one byte at a time with this pause before each byte,
        // under a Content-Length of the whole body.
        std::chrono::milliseconds drip{0};
        // The body goes out in chunks, without a Content-Length.
        bool chunked = false;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void setReply(Reply reply);
    QUrl base() const;
    std::vector<Received> received() const;

private:
    // Waits `pause` unless the server goes away first; false when it does.
    bool pauseUnlessStopping(std::chrono::milliseconds pause);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    Reply reply_;
    std::vector<Received> received_;
};
