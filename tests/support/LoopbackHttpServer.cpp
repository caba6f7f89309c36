/*
 * Runs an HTTP server on a loopback port in its own thread, recording each GET or POST and
 * answering with the current Reply; the mutex guards the records, the reply and stopping_, which
 * the destructor sets to wake handlers held by silent or dripping replies before stopping.
 */
#include "LoopbackHttpServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

// Stored header names are lower-case, so `name` must be lower-case to match; the first match wins
// and a missing header gives an empty string.
std::string LoopbackHttpServer::Received::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (n == name) {
            return v;
        }
    }
    return {};
}

int LoopbackHttpServer::Received::count(const std::string& name) const {
    return static_cast<int>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
}

LoopbackHttpServer::LoopbackHttpServer() : server_(std::make_unique<httplib::Server>()) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        Received r{request.method, request.path, {}, request.body};
        for (const auto& [name, value] : request.headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // The library adds these for its own bookkeeping; they were not on the wire.
            if (lower != "remote_addr" && lower != "remote_port" && lower != "local_addr" && lower != "local_port") {
                r.headers.emplace_back(lower, value);
            }
        }
        // reply_ is copied under the lock, so a setReply() during this request does not change its
        // answer.
        std::unique_lock lock(mutex_);
        received_.push_back(std::move(r));
        const Reply reply = reply_;
        if (reply.silent) {
            // A silent reply holds the request open until the destructor sets stopping_.
            released_.wait(lock, [this] { return stopping_; });
            return;
        }
        response.status = reply.status;
        if (reply.drip.count() > 0) {
            auto body = std::make_shared<const std::string>(reply.body);
            // One byte per call, each after a pause, so a 10-byte body takes ten pauses; a false
            // return, on stopping or a failed write, ends the response.
            response.set_content_provider(
                body->size(), "application/json",
                [this, body, pause = reply.drip](size_t offset, size_t, httplib::DataSink& sink) {
                    return pauseUnlessStopping(pause) && sink.write(body->data() + offset, 1);
                });
        } else if (reply.chunked) {
            auto body = std::make_shared<const std::string>(reply.body);
            // Sends the body in slices of up to 64 KiB: a 100 KiB body goes as 64 KiB then 36 KiB,
            // then done() on the next call.
            response.set_chunked_content_provider("application/json", [body](size_t offset, httplib::DataSink& sink) {
                constexpr size_t chunk = 64 * 1024;
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body->data() + offset, std::min(chunk, body->size() - offset));
            });
        } else {
            response.set_content(reply.body, "application/json");
        }
    };
    server_->Post(".*", handler);
    server_->Get(".*", handler);
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The socket already listens, so early requests wait in its backlog; but stop() before
    // the loop has started would be missed and leave the thread running, so wait for it.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LoopbackHttpServer::~LoopbackHttpServer() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock so a waiting handler's predicate cannot miss it between its check and
        // its wait.
        stopping_ = true;
    }
    released_.notify_all();
    server_->stop();
    thread_.join();
}

bool LoopbackHttpServer::pauseUnlessStopping(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    // wait_for gives true when stopping_ became true, so this returns false on stopping, ending
    // the drip, and true after a full pause.
    return !released_.wait_for(lock, pause, [this] { return stopping_; });
}

void LoopbackHttpServer::setReply(Reply reply) {
    const std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

QUrl LoopbackHttpServer::base() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

std::vector<LoopbackHttpServer::Received> LoopbackHttpServer::received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}
