/*
 * Forks a child that holds the load marker and ends as asked; the child writes one byte on `ready`
 * once it holds it, and a running child blocks on `release` until the parent closes its end.
 */
#include "support/LoadingProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

LoadingProcess::LoadingProcess(const ModelLoadMarker& marker, const QString& path, End end) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        ADD_FAILURE() << "no child process";
        for (const int fd : {ready[0], ready[1], release[0], release[1]})
            ::close(fd);
        return;
    }
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        // Released before hold, so the marker is taken after the orderly release.
        if (end == End::startedWhileEnding)
            ModelLoadMarker::releaseAll();
        ModelLoadMarker::Held held = marker.hold(path);
        if (end == End::onPurpose)
            ModelLoadMarker::releaseAll();
        [[maybe_unused]] const ssize_t told = ::write(ready[1], "!", 1);
        if (end == End::exited) {
            // The parent waits for the end before it looks.
            std::exit(0);
        }
        if (end == End::running) {
            char byte = 0;
            [[maybe_unused]] const ssize_t none = ::read(release[0], &byte, 1);
        }
        // Ends without unwinding: the marker's own clean-up never runs.
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    // The constructor returns only after the child holds its marker, so the test sees it in place.
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child wrote its marker";
    ::close(ready[0]);
    // An exiting child is reaped here and pid_ cleared, so a later kill() does nothing.
    if (end == End::exited) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    } else if (end != End::running) {
        kill();
    }
}

LoadingProcess::~LoadingProcess() {
    kill();
    if (release_ >= 0)
        ::close(release_);
}

void LoadingProcess::kill() {
    // Returns at once after a reap, so the destructor's call following an explicit kill() does
    // nothing.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}
