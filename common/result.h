#pragma once
// A value or the text of what went wrong: failures cross module seams as values.
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace yat {

// An error's own text and the texts of what caused it, outermost first.
struct Error {
    std::string message;
    std::vector<std::string> causes;

    // The text followed by each cause, each after ": ".
    std::string full_text() const {
        std::string text = message;
        for (const auto& cause : causes) text += ": " + cause;
        return text;
    }
};

// `message` over `cause` and the causes of that.
inline Error caused_by(std::string message, const Error& cause) {
    Error e{std::move(message), {cause.message}};
    e.causes.insert(e.causes.end(), cause.causes.begin(), cause.causes.end());
    return e;
}
inline Error caused_by(std::string message, std::string cause) {
    return Error{std::move(message), {std::move(cause)}};
}

template <class T>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_).message; }
    const Error& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace yat
