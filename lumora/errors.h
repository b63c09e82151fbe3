#pragma once
// The error kinds of the whole project. Every failure carries one human-readable
// sentence, and what() returns exactly that sentence.

#include <stdexcept>
#include <string>

namespace lumora {

// Common base so a boundary can catch every failure of ours in one place.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Invalid input or state.
class InvalidValueError : public Error {
 public:
  using Error::Error;
};

// A private key is needed but the wallet is still locked.
class WalletLockedError : public InvalidValueError {
 public:
  using InvalidValueError::InvalidValueError;
};

// The password does not unlock the wallet.
class WalletPasswordError : public InvalidValueError {
 public:
  using InvalidValueError::InvalidValueError;
};

// A failure outside the caller's input: a node's refusal, a peer problem, I/O.
class RuntimeError : public Error {
 public:
  using Error::Error;
};

// A node or peer answered with an HTTP error status; what() is the body's
// `error` sentence, or "HTTP Error 404: Not Found" style text.
class HttpStatusError : public RuntimeError {
 public:
  HttpStatusError(int status, const std::string& message) : RuntimeError(message), status_(status) {}
  [[nodiscard]] int status() const { return status_; }

 private:
  int status_;
};

// The request never got an answer: refused connection, unresolved name,
// time-out, reset or early close. what() is the transport's own description.
// Deliberately not a RuntimeError, so a node's refusal and an unreachable node
// stay apart.
class TransportError : public Error {
 public:
  using Error::Error;
};

// A required member of a JSON object is absent.
class MissingMemberError : public Error {
 public:
  using Error::Error;
};

// A result that has no representation (a double out of range, for example).
class OverflowError : public Error {
 public:
  using Error::Error;
};

}  // namespace lumora
