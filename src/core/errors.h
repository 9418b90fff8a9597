// The error kinds the program tells apart. what() is the message shown to the user unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace wendral::core {

// A value was out of its allowed range or form.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value had the wrong kind (text where a number was expected, and so on).
class TypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A key or index that does not exist.
class LookupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file-system failure.
class OsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The family of failures of an HTTP request that never produced a usable reply.
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ConnectionError : public RequestError {
 public:
  using RequestError::RequestError;
};

class TimeoutError : public RequestError {
 public:
  using RequestError::RequestError;
};

class TlsError : public RequestError {
 public:
  using RequestError::RequestError;
};

class ChunkedEncodingError : public RequestError {
 public:
  using RequestError::RequestError;
};

class ContentDecodingError : public RequestError {
 public:
  using RequestError::RequestError;
};

}  // namespace wendral::core
