#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// A failure as the program reports it: a domain ("Zuvo" for our own errors), a small code
// and a description meant for the log. No caller branches on the description.
struct Error {
    QString domain;
    int code = 0;
    QString description;
    // What failed was fetching a file over the network (a model download), not using it:
    // the session tells the user which of the two it was.
    bool download = false;

    static Error zuvo(int code, QString description) { return {QStringLiteral("Zuvo"), code, std::move(description)}; }
    // The speech engine's own errors: its model download, check and load.
    static Error whisper(int code, QString description) {
        return {QStringLiteral("Whisper"), code, std::move(description)};
    }
    static Error whisperDownload(int code, QString description) {
        Error error = whisper(code, std::move(description));
        error.download = true;
        return error;
    }
    bool isZuvo(int c) const { return domain == QLatin1String("Zuvo") && code == c; }
    friend bool operator==(const Error&, const Error&) = default;
};

// Either a value or an Error. Operations whose failures the program turns into notices or
// fallbacks return this instead of throwing across the event loop.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    const Error& error() const { return std::get<1>(data_); }

    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};
