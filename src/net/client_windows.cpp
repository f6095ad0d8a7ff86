// The outgoing client on Windows: WinHTTP in its asynchronous mode, so that
// certificates are checked by the system against its own store, with SNI and
// host-name checks, and proxies and TLS versions follow the system's rules.
// WinHTTP reports each step from threads of its own; a concurrent channel
// carries the reports to the coroutine waiting on its executor. One time
// limit covers the whole exchange: when it passes, the request's handle is
// closed, which ends whatever WinHTTP is doing for it.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <mutex>

#include "net/client.hpp"
#include "net/request_target.hpp"
#include "platform/win32.hpp"

namespace qm::net {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using platform::win32::wide;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// What WinHTTP reported for a step: the step's completion, or an error.
struct Report {
  DWORD status = 0;  // WINHTTP_CALLBACK_STATUS_*
  DWORD bytes = 0;   // for a completed read
  DWORD error = 0;   // for WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
};
using Reports = asio::experimental::concurrent_channel<void(boost::system::error_code, Report)>;

// What a request's callbacks reach: owned together by the exchange and by
// WinHTTP, which lets go of it when it reports the handle closing. The
// buffers that WinHTTP reads from or into live here, so that a step still
// running when the exchange goes away writes into memory that is still there.
struct Shared {
  std::mutex lock;
  Reports* reports = nullptr;      // none once the exchange is gone
  DWORD certificate_problems = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* from a failed TLS handshake
  std::string body;
  std::array<char, 16 * 1024> piece{};
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  auto* holder = reinterpret_cast<std::shared_ptr<Shared>*>(context);
  if (holder == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete holder;
    return;
  }
  Shared& shared = **holder;
  Report report{status};
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
      std::lock_guard hold(shared.lock);
      if (information != nullptr) shared.certificate_problems = *static_cast<DWORD*>(information);
      return;
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: report.bytes = length; break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: report.bytes = *static_cast<DWORD*>(information); break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      report.error = static_cast<WINHTTP_ASYNC_RESULT*>(information)->dwError;
      break;
    default: return;
  }
  std::lock_guard hold(shared.lock);
  if (shared.reports != nullptr) shared.reports->try_send(boost::system::error_code(), report);
}

// The failure texts of the POSIX client where the two meet, so that callers
// and users read the same sentences; the system's own text otherwise.
std::string describe(DWORD error, DWORD certificate_problems) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT: return "operation timed out";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Connection refused";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Host not found (authoritative)";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "Operation canceled";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "Connection reset by peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "bad response from the server";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      // Also what Wine reports for a certificate it refused.
      return "TLS handshake failed";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "invalid URL";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: {
      DWORD problems = certificate_problems;
      if (error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID) problems |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
      if (error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID) problems |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
      if (error == ERROR_WINHTTP_SECURE_INVALID_CA) problems |= WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
      if (error == ERROR_WINHTTP_SECURE_CERT_REVOKED) problems |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
      if (problems & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
        return "certificate verify failed (unable to get local issuer certificate)";
      if (problems & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
        return "certificate verify failed (certificate has expired)";
      if (problems & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
        return "certificate verify failed (host name mismatch)";
      if (problems & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED)
        return "certificate verify failed (certificate revoked)";
      return "certificate verify failed";
    }
    default: break;
  }
  wchar_t* text = nullptr;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       ::GetModuleHandleW(L"winhttp.dll"), error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) message = platform::win32::utf8(std::wstring_view(text, length));
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(error) : message;
}

Error::Kind kind_of(DWORD error) {
  if (error == ERROR_WINHTTP_TIMEOUT) return Error::Kind::timeout;
  if (error == ERROR_WINHTTP_CANNOT_CONNECT) return Error::Kind::refused;
  return Error::Kind::unreached;
}

class Internet {
 public:
  Internet() = default;
  explicit Internet(HINTERNET handle) : handle_(handle) {}
  Internet(Internet&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Internet& operator=(Internet&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Internet() { reset(); }
  HINTERNET get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HINTERNET handle_ = nullptr;
};

}  // namespace

// WinHTTP's session, opened on the first request: loading it costs startup
// time and memory that a program making no request never needs.
struct Client::Tls {
  std::string user_agent;
  bool extra_root = false;
  std::once_flag made;
  Internet session;
  DWORD failure = 0;

  HINTERNET get() {
    std::call_once(made, [this] {
      // Like the POSIX client: no proxy, asynchronous calls.
      session = Internet(::WinHttpOpen(wide(user_agent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
      if (!session.valid()) failure = ::GetLastError();
    });
    return session.get();
  }
};

struct Exchange::Impl {
  Impl(asio::any_io_executor executor, std::shared_ptr<Client::Tls> session_owner)
      : session(std::move(session_owner)), reports(executor, 4), shared(std::make_shared<Shared>()) {
    shared->reports = &reports;
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { abandon(); }

  // Ends the request: nothing reaches this exchange from WinHTTP afterwards,
  // and a step still running is cancelled.
  void abandon() {
    {
      std::lock_guard hold(shared->lock);
      shared->reports = nullptr;
    }
    request.reset();
    connection.reset();
  }

  DWORD certificate_problems() {
    std::lock_guard hold(shared->lock);
    return shared->certificate_problems;
  }

  std::shared_ptr<Client::Tls> session;  // outlives the handles made from it
  Reports reports;
  std::shared_ptr<Shared> shared;
  Internet connection;
  Internet request;
  Clock::time_point deadline;
  unsigned status = 0;
  bool done = false;  // the body was read to its end
};

namespace {

struct Waited {
  Report report;
  bool timed_out = false;
  bool cancelled = false;
};

// The next report of the request, unless the time limit passes first or the
// wait is cancelled; either ends the request.
asio::awaitable<Waited> next_report(Exchange::Impl& impl) {
  // A report that is already there does not outrun a passed limit.
  if (Clock::now() >= impl.deadline) {
    impl.abandon();
    co_return Waited{{}, true, false};
  }
  asio::steady_timer limit(impl.reports.get_executor(), impl.deadline);
  auto outcome = co_await (impl.reports.async_receive(use_tuple) || limit.async_wait(use_tuple));
  if (outcome.index() == 1) {
    auto [error] = std::get<1>(outcome);
    impl.abandon();
    co_return Waited{{}, !error, static_cast<bool>(error)};
  }
  auto [error, report] = std::get<0>(outcome);
  if (error) {
    impl.abandon();
    co_return Waited{{}, false, true};
  }
  co_return Waited{report};
}

// Waits for the step to complete with `expected`; otherwise the failure.
asio::awaitable<std::optional<DWORD>> finish_step(Exchange::Impl& impl, DWORD expected, DWORD& bytes) {
  auto waited = co_await next_report(impl);
  if (waited.timed_out) co_return ERROR_WINHTTP_TIMEOUT;
  if (waited.cancelled) co_return ERROR_WINHTTP_OPERATION_CANCELLED;
  if (waited.report.status == expected) {
    bytes = waited.report.bytes;
    co_return std::nullopt;
  }
  impl.abandon();
  co_return waited.report.error != 0 ? waited.report.error : ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
}

Error exchange_error(std::string_view origin, DWORD error, DWORD certificate_problems) {
  return sending_error(origin, describe(error, certificate_problems), kind_of(error));
}

Error body_error(DWORD error) {
  return {error == ERROR_WINHTTP_TIMEOUT ? Error::Kind::timeout : Error::Kind::body,
          "error reading the response body: " + describe(error, 0)};
}

std::wstring header_lines(const Request& request, const std::string& user_agent) {
  // WinHTTP writes Host and Content-Length itself.
  std::wstring lines = L"User-Agent: " + wide(user_agent) + L"\r\n";
  for (const auto& [name, value] : request.headers) lines += wide(name) + L": " + wide(value) + L"\r\n";
  return lines;
}

}  // namespace

Exchange::Exchange(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;
Exchange::~Exchange() = default;

unsigned Exchange::status() const { return impl_->status; }

asio::awaitable<Result<std::optional<std::string>>> Exchange::next_chunk() {
  auto& impl = *impl_;
  if (impl.done) co_return std::nullopt;
  if (!impl.request.valid()) co_return std::unexpected(body_error(ERROR_WINHTTP_OPERATION_CANCELLED));
  // Asked for what has arrived first, so that a piece of a stream is handed
  // over as soon as it comes instead of once the buffer is full.
  if (!::WinHttpQueryDataAvailable(impl.request.get(), nullptr)) {
    DWORD error = ::GetLastError();
    impl.abandon();
    co_return std::unexpected(body_error(error));
  }
  DWORD available = 0;
  if (auto failure = co_await finish_step(impl, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, available))
    co_return std::unexpected(body_error(*failure));
  if (available == 0) {
    impl.done = true;
    co_return std::nullopt;
  }
  auto& piece = impl.shared->piece;
  DWORD wanted = std::min(available, static_cast<DWORD>(piece.size()));
  if (!::WinHttpReadData(impl.request.get(), piece.data(), wanted, nullptr)) {
    DWORD error = ::GetLastError();
    impl.abandon();
    co_return std::unexpected(body_error(error));
  }
  DWORD read = 0;
  if (auto failure = co_await finish_step(impl, WINHTTP_CALLBACK_STATUS_READ_COMPLETE, read))
    co_return std::unexpected(body_error(*failure));
  if (read == 0) {
    impl.done = true;
    co_return std::nullopt;
  }
  co_return std::string(piece.data(), read);
}

Client::Client(std::string user_agent, std::string_view extra_root_pem)
    : user_agent_(std::move(user_agent)), tls_(std::make_shared<Tls>()) {
  tls_->user_agent = user_agent_;
  // Trusting a certificate beside the system's store is for tests of the
  // POSIX client; on Windows it is refused rather than left unchecked.
  tls_->extra_root = !extra_root_pem.empty();
}

Client::~Client() = default;

asio::awaitable<Result<Exchange>> Client::send(Request request) const {
  const auto deadline = Clock::now() + request.time_limit;
  auto target = parse_target(request.url);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (auto checked = check_request(*target, request); !checked) co_return std::unexpected(std::move(checked.error()));
  if (tls_->extra_root && target->secure)
    co_return std::unexpected(
        sending_error(target->origin, "an extra trusted certificate is not supported here", Error::Kind::invalid));

  HINTERNET session = tls_->get();
  if (session == nullptr)
    co_return std::unexpected(sending_error(target->origin, describe(tls_->failure, 0), Error::Kind::unreached));

  auto executor = co_await asio::this_coro::executor;
  auto impl = std::make_unique<Exchange::Impl>(executor, tls_);
  impl->deadline = deadline;
  auto fail = [&](DWORD error) { return std::unexpected(exchange_error(target->origin, error, 0)); };

  // IPv6 addresses go to WinHTTP in brackets, as in the URL.
  std::wstring host = wide(target->host);
  if (host.find(L':') != std::wstring::npos) host = L"[" + host + L"]";
  unsigned port = 0;
  auto [end, parse_error] = std::from_chars(target->port.data(), target->port.data() + target->port.size(), port);
  if (parse_error != std::errc() || end != target->port.data() + target->port.size() || port == 0 || port > 65535)
    co_return std::unexpected(sending_error(target->origin, "invalid URL: port", Error::Kind::invalid));
  impl->connection = Internet(::WinHttpConnect(session, host.c_str(), static_cast<INTERNET_PORT>(port), 0));
  if (!impl->connection.valid()) co_return fail(::GetLastError());
  // The path and query are sent as the URL has them, already escaped.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (target->secure) flags |= WINHTTP_FLAG_SECURE;
  impl->request =
      Internet(::WinHttpOpenRequest(impl->connection.get(), wide(request.method).c_str(), wide(target->path).c_str(),
                                    nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!impl->request.valid()) co_return fail(::GetLastError());
  HINTERNET handle = impl->request.get();

  // WinHTTP holds a reference to the shared part until it reports the
  // handle closing.
  auto* holder = new std::shared_ptr<Shared>(impl->shared);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
  if (!::WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    delete holder;
    co_return fail(::GetLastError());
  }
  if (::WinHttpSetStatusCallback(
          handle, on_status,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
          0) == WINHTTP_INVALID_STATUS_CALLBACK)
    co_return fail(::GetLastError());
  // As the POSIX client does: redirects and cookies are the caller's, and
  // only the exchange's own time limit applies (0: none of WinHTTP's).
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
  if (!::WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
      !::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies) ||
      !::WinHttpSetTimeouts(handle, 0, 0, 0, 0))
    co_return fail(::GetLastError());

  std::wstring headers = header_lines(request, user_agent_);
  if (!::WinHttpAddRequestHeaders(handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    co_return fail(::GetLastError());
  impl->shared->body = std::move(request.body);
  auto& body = impl->shared->body;
  DWORD body_size = static_cast<DWORD>(body.size());
  if (!::WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : body.data(), body_size, body_size, 0))
    co_return fail(::GetLastError());
  DWORD ignored = 0;
  if (auto failure = co_await finish_step(*impl, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, ignored))
    co_return std::unexpected(exchange_error(target->origin, *failure, impl->certificate_problems()));
  if (!::WinHttpReceiveResponse(handle, nullptr)) co_return fail(::GetLastError());
  if (auto failure = co_await finish_step(*impl, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, ignored))
    co_return std::unexpected(exchange_error(target->origin, *failure, impl->certificate_problems()));

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    co_return fail(::GetLastError());
  impl->status = status;
  co_return Exchange(std::move(impl));
}

}  // namespace qm::net
