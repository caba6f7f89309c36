#pragma once

#include <QString>

#include <functional>

// The program's single kind of log line, for unexpected failures.
namespace SystemLog {

// Writes `line` as plain text (never as a format) to stderr and, when a systemd journal is
// reachable and stderr is not already connected to it, to the journal. Any thread.
void write(const QString& line);

// Sends every line to `sink` instead (tests); an empty function restores the real log.
void useSink(std::function<void(const QString&)> sink);

}  // namespace SystemLog
