// Failure kinds shared by every subsystem.
//
// FormatError: the input (a request, a backup, a PSBT) is malformed or does not
//              match what the signer re-derived.
// StateError:  the operation is not allowed in the current state
//              ("Recovery required", "Finish the file dialog first").
// ArgumentError: a caller passed an argument the service refuses (key store).
//
// The message is the fixed text of the check that failed; screens never show
// it, they show the fixed sentence of the step instead.
#pragma once

#include <stdexcept>
#include <string>

namespace qiv {

class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string& message) : std::runtime_error(message) {}
};

class StateError : public std::runtime_error {
public:
    explicit StateError(const std::string& message) : std::runtime_error(message) {}
};

class ArgumentError : public std::runtime_error {
public:
    explicit ArgumentError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace qiv
