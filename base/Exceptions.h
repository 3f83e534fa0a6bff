// The exception root of qvKorvex. Replies and log lines print an exception's
// class name next to its message ("ERROR: msg EConvertError"), so every class
// reports the name the operator knows it by.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace korvex {

class Exception : public std::exception {
public:
    explicit Exception(std::string message = {}) : Message(std::move(message)) {}
    ~Exception() override = default;

    virtual std::string ClassName() const { return "Exception"; }
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};

#define KORVEX_DECLARE_EXCEPTION(Name, Base)                           \
    class Name : public Base {                                         \
    public:                                                            \
        using Base::Base;                                              \
        std::string ClassName() const override { return #Name; }       \
    };

// Conversions of text to numbers, dates and the like.
KORVEX_DECLARE_EXCEPTION(EConvertError, Exception)
// File and stream errors.
KORVEX_DECLARE_EXCEPTION(EInOutError, Exception)
KORVEX_DECLARE_EXCEPTION(EStreamError, Exception)
KORVEX_DECLARE_EXCEPTION(EFOpenError, EStreamError)
KORVEX_DECLARE_EXCEPTION(EFCreateError, EStreamError)
KORVEX_DECLARE_EXCEPTION(EReadError, EStreamError)
KORVEX_DECLARE_EXCEPTION(EWriteError, EStreamError)
// Index and list errors of the containers.
KORVEX_DECLARE_EXCEPTION(EListError, Exception)
KORVEX_DECLARE_EXCEPTION(ERangeError, Exception)
// A size past what one value may claim, refused before allocating.
KORVEX_DECLARE_EXCEPTION(EOutOfMemory, Exception)
// Calls that make no sense in the object's state.
KORVEX_DECLARE_EXCEPTION(EInvalidOperation, Exception)
// The nesting limit of commands, aliases and loaded files was reached.
KORVEX_DECLARE_EXCEPTION(ERecursionLimit, Exception)

// Our socket layer.
KORVEX_DECLARE_EXCEPTION(ESocketError, Exception)
KORVEX_DECLARE_EXCEPTION(EReadTimeout, ESocketError)
KORVEX_DECLARE_EXCEPTION(EConnectionClosed, ESocketError)
// HTTP GET (ReadDocument): connection, time-out and HTTP status errors.
KORVEX_DECLARE_EXCEPTION(EHttpError, ESocketError)

// Formats a caught exception the way replies do: "msg ClassName".
inline std::string DescribeException(const std::exception& e) {
    if (auto* k = dynamic_cast<const Exception*>(&e)) return k->Message + " " + k->ClassName();
    return std::string(e.what()) + " Exception";
}

// The class name of any caught exception ("Exception" for foreign ones).
inline std::string ExceptionClassName(const std::exception& e) {
    if (auto* k = dynamic_cast<const Exception*>(&e)) return k->ClassName();
    return "Exception";
}

inline std::string ExceptionMessage(const std::exception& e) {
    if (auto* k = dynamic_cast<const Exception*>(&e)) return k->Message;
    return e.what();
}

}  // namespace korvex
