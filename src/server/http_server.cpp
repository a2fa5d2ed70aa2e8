/*
 * Serves HTTP, HTTPS and live WebSockets from one port on a small pool of threads. An accepted
 * socket gets a strand of its own and an HttpSession, which reads a request, answers it through
 * HttpApi and reads the next, or hands its stream to a LiveSession on an upgrade. Changes come
 * from the hub into OnHubEvent, which builds a message once and posts it to the strand of each
 * session that watches the terminal. Sessions stay alive through the shared pointers in their
 * pending handlers, so one ends when nothing is left waiting.
 */
#include "server/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/report.h"
#include "server/api_json.h"

namespace kx7 {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

// What a live session is sent: a terminal's state (the latest replaces an
// unsent one), or a message that must arrive (names, removals, answers).
struct LiveItem {
  enum class Kind : std::uint8_t { STATE, REMOVED, NAMES };
  // STATE is the default on which the makers of state items rely: they set no kind.
  Kind kind = Kind::STATE;
  std::string terminal;
  std::string body;  // STATE: without keys_allowed (StateMessageBody)
};

// Messages a session must still send (answers, names, removals) before it
// counts as stuck.
constexpr std::size_t CONTROL_QUEUE = 64;
// The kernel's send buffer of a live socket.
constexpr int LIVE_SEND_BUFFER = 64 * 1024;

// The part of a live session that does not depend on the stream type, so that the server can keep
// plain and TLS sessions in one map and offer items to both alike.
class LiveSessionBase {
 public:
  virtual ~LiveSessionBase() = default;
  // On any thread: hands the item to the session's strand.
  virtual void Offer(std::shared_ptr<const LiveItem> item) = 0;
  // "" for the wall (every terminal), else the one terminal watched.
  [[nodiscard]] virtual const std::string& Watched() const = 0;
};

std::string NamesMessage(const std::vector<std::string>& names) {
  return Json{{"type", "terminals"}, {"names", names}}.dump();
}

// Compares byte by byte; the length check comes first so that one index fits both texts. The casts
// are needed because std::tolower is undefined for a negative char.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at < a.size(); ++at) {
    if (std::tolower(static_cast<unsigned char>(a[at])) !=
        std::tolower(static_cast<unsigned char>(b[at]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// State shared by the io threads and the hub's callbacks. Sessions and connection counts have a
// mutex each; Start fills the options and the TLS context before the first thread runs, so
// sessions read them without a lock.
struct HttpServer::Impl {
  Impl(TerminalHub& hub_in, HttpApi& api_in, ServerMetrics& metrics_in)
      : hub(hub_in), api(api_in), metrics(metrics_in) {}

  TerminalHub& hub;
  HttpApi& api;
  ServerMetrics& metrics;
  HttpOptions options;

  // Before the io_context: the sessions it still holds at its end give
  // their slots back here.
  std::mutex sessions_mutex;
  // Weak, so that the map does not keep a session alive: its own pending handlers do that, and its
  // destructor takes the entry out.
  std::map<std::uint64_t, std::weak_ptr<LiveSessionBase>> sessions;
  // Starts at 1, so an id of 0 marks a session that was not registered, and removing 0 erases
  // nothing.
  std::uint64_t next_session = 1;
  std::mutex connections_mutex;
  std::unordered_map<std::string, int> connections_of;  // open connections by client address
  int connections = 0;

  // The 2 is a concurrency hint to Asio, not a limit; Start decides how many threads run the
  // context.
  net::io_context ioc{2};
  std::optional<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  std::unique_ptr<TerminalHub::Subscription> subscription;
  std::uint16_t port = 0;

  std::uint64_t AddSession(std::weak_ptr<LiveSessionBase> session) {
    std::lock_guard lock(sessions_mutex);
    const std::uint64_t id = next_session++;
    sessions.emplace(id, std::move(session));
    return id;
  }
  void RemoveSession(std::uint64_t id) {
    std::lock_guard lock(sessions_mutex);
    sessions.erase(id);
  }

  // Turns one hub event into at most two items, the terminal's state or removal and a new list of
  // names, and shares them between sessions without copying the text. A removal wins over a
  // snapshot in the same event, so no state is sent for a terminal that is gone.
  void OnHubEvent(const HubEvent& event) {
    std::vector<std::shared_ptr<const LiveItem>> wall_items;
    std::shared_ptr<const LiveItem> item;
    if ((event.changes & HUB_REMOVED) != 0) {
      auto removed = std::make_shared<LiveItem>();
      removed->kind = LiveItem::Kind::REMOVED;
      removed->terminal = event.terminal;
      removed->body = Json{{"type", "removed"}, {"terminal", event.terminal}}.dump();
      item = std::move(removed);
    } else if (event.snapshot) {
      auto state = std::make_shared<LiveItem>();
      state->terminal = event.terminal;
      state->body = StateMessageBody(*event.snapshot);
      item = std::move(state);
    }
    std::shared_ptr<const LiveItem> names;
    if ((event.changes & (HUB_ADDED | HUB_REMOVED)) != 0) {
      auto message = std::make_shared<LiveItem>();
      message->kind = LiveItem::Kind::NAMES;
      // Asks the hub for the names as they are now, so the list can already hold changes later
      // than this event; the wall gets a whole list and not a difference.
      message->body = NamesMessage(hub.Names());
      names = std::move(message);
    }
    // The sessions are taken out first: the last reference to one may go
    // here, and its end takes the sessions' lock.
    std::vector<std::shared_ptr<LiveSessionBase>> live;
    {
      std::lock_guard lock(sessions_mutex);
      live.reserve(sessions.size());
      for (auto& [id, weak] : sessions) {
        if (auto session = weak.lock()) live.push_back(std::move(session));
      }
    }
    for (const auto& session : live) {
      // A wall session gets the names before the item, so a removal follows the list that lacks
      // the terminal. A session on one terminal gets no names, just that terminal's items.
      const bool wall = session->Watched().empty();
      if (wall && names) session->Offer(names);
      if (item && (wall || session->Watched() == event.terminal)) session->Offer(item);
    }
  }

  // A connection slot of `address`, or false when the client or the server
  // has as many as allowed.
  bool TakeConnection(const std::string& address) {
    std::lock_guard lock(connections_mutex);
    // The lookup creates an entry of 0 for a new address. If the server is full, that entry is
    // erased again below, or refused addresses would pile up in the map.
    int& mine = connections_of[address];
    // With a client limit of 8, the connection that finds 8 open is refused, so the eighth still
    // gets in. Both counts change together under the one lock.
    if (mine >= options.limits.connections_per_client ||
        connections >= options.limits.connections) {
      if (mine == 0) connections_of.erase(address);
      return false;
    }
    ++mine;
    ++connections;
    return true;
  }
  // Call it once for each successful TakeConnection. The address's entry goes when its count
  // reaches 0, so the map holds just addresses with open connections.
  void GiveConnection(const std::string& address) {
    std::lock_guard lock(connections_mutex);
    auto found = connections_of.find(address);
    if (found != connections_of.end() && --found->second <= 0) connections_of.erase(found);
    --connections;
  }

  void Accept();
};

namespace {

// One connection's share of the limits, given back when the last part of
// the connection (its HTTP or its live session) goes.
class ConnectionSlot {
 public:
  ConnectionSlot(HttpServer::Impl& server, std::string address, bool admitted)
      : server_(server), address_(std::move(address)), admitted_(admitted) {}
  // A refused connection took nothing from the counts, so it gives nothing back. The slot is held
  // by shared_ptr, and an upgrade passes it from the HTTP session to the live one without freeing
  // it in between.
  ~ConnectionSlot() {
    if (admitted_) server_.GiveConnection(address_);
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  [[nodiscard]] bool Admitted() const { return admitted_; }

 private:
  HttpServer::Impl& server_;
  std::string address_;
  bool admitted_;
};

template <class Stream>
constexpr bool IS_TLS = !std::is_same_v<Stream, beast::tcp_stream>;

// One WebSocket client. Its handlers run on the strand the socket was accepted on, so its fields
// need no lock; other threads come in through Offer. The timer is built from the executor of ws_,
// so ws_ must stay declared before it.
template <class Stream>
class LiveSession final : public LiveSessionBase,
                          public std::enable_shared_from_this<LiveSession<Stream>> {
 public:
  LiveSession(HttpServer::Impl& server, Stream&& stream, std::shared_ptr<ConnectionSlot> slot,
              std::string watched, std::string client, std::string address)
      : server_(server),
        ws_(std::move(stream)),
        timer_(ws_.get_executor()),
        slot_(std::move(slot)),
        watched_(std::move(watched)),
        client_(std::move(client)),
        address_(std::move(address)) {}

  // Runs when the last handler lets go, on whichever thread that is. It takes the sessions' lock,
  // so the last reference must not be dropped while that lock is held. A session whose handshake
  // failed was not counted as opened and is not counted as closed.
  ~LiveSession() override {
    server_.RemoveSession(id_);
    if (opened_) server_.metrics.ClientClosed();
  }

  void Run(HttpRequest request) {
    // The HTTP session left a deadline on this stream. The WebSocket layer keeps its own timeouts,
    // so the old one must go or it would cut a healthy socket.
    beast::get_lowest_layer(ws_).expires_never();
    // What a client has not read stays in this process's bounds, not in a
    // kernel buffer of megabytes: a slow client is found behind early.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(
        net::socket_base::send_buffer_size(LIVE_SEND_BUFFER), ignored);
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(30);
    timeout.idle_timeout = std::chrono::seconds(server_.options.limits.idle_seconds);
    // Pings draw an answer from a quiet but living client, so the idle timeout ends just those
    // that no longer respond.
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    // A longer message fails the read, which ends the session in OnRead.
    ws_.read_message_max(server_.options.limits.message_bytes);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "kx7-server");
    }));
    ws_.async_accept(request,
                     beast::bind_front_handler(&LiveSession::OnAccept, this->shared_from_this()));
  }

  // The lambda holds the session, so it cannot go before the item is taken. Posting also means the
  // hub's thread does not wait for a slow client.
  void Offer(std::shared_ptr<const LiveItem> item) override {
    net::post(ws_.get_executor(),
              [self = this->shared_from_this(), item = std::move(item)] { self->Take(item); });
  }
  [[nodiscard]] const std::string& Watched() const override { return watched_; }

 private:
  // A failed handshake starts no read and no timer, so the session ends on return. Registration
  // waits until here because weak_from_this needs an owning shared_ptr, which the constructor does
  // not have yet.
  void OnAccept(beast::error_code failed) {
    if (failed) return;
    opened_ = true;
    server_.metrics.ClientOpened();
    // The first messages: the names (on the wall) and the whole state.
    if (watched_.empty()) {
      auto names = std::make_shared<LiveItem>();
      names->kind = LiveItem::Kind::NAMES;
      names->body = NamesMessage(server_.hub.Names());
      Take(names);
    }
    // Registered before the states are read, so that a change during the reading still arrives as
    // an event. Such an event is posted to this strand and is taken after this handler, on top of
    // the state queued here.
    id_ = server_.AddSession(this->weak_from_this());
    SendWholeStates();
    WatchStale();
    Read();
  }

  // The whole state of every terminal this socket watches.
  void SendWholeStates() {
    for (const std::string& name : server_.hub.Names()) {
      if (!watched_.empty() && name != watched_) continue;
      // A terminal can go between the list of names and this call; without a snapshot it is
      // skipped.
      if (const auto snapshot = server_.hub.Snapshot(name)) {
        auto state = std::make_shared<LiveItem>();
        state->terminal = name;
        state->body = StateMessageBody(*snapshot);
        Take(state);
      }
    }
  }

  // Must run on the strand. States are merged by terminal, so what waits for a slow client grows
  // with the number of terminals and not with the number of changes. With A and B waiting, a new A
  // takes over A's place and B stays second.
  void Take(const std::shared_ptr<const LiveItem>& item) {
    if (closing_) return;
    if (item->kind == LiveItem::Kind::STATE) {
      // A newer state of a terminal replaces its unsent one and keeps its
      // place and its age: the client is as far behind as before.
      bool replaced = false;
      for (Pending& pending : latest_) {
        if (pending.item->terminal == item->terminal) {
          pending.item = item;
          replaced = true;
          break;
        }
      }
      if (!replaced) latest_.push_back({item, SteadyClock::now()});
    } else {
      if (item->kind == LiveItem::Kind::REMOVED) {
        // An unsent state of the removed terminal must go, or Pump would send it after the removal
        // and bring the terminal back on the client's page.
        std::erase_if(latest_, [&](const Pending& pending) {
          return pending.item->terminal == item->terminal;
        });
      }
      SendControl(item->body);
      return;
    }
    Pump();
  }

  void SendControl(std::string text) {
    // The message being written sits in out_ and does not count here. With 64 waiting, the next
    // one closes the session, since these messages cannot be merged or left out.
    if (control_.size() >= CONTROL_QUEUE) {
      Drop();
      return;
    }
    control_.push_back(std::move(text));
    Pump();
  }

  // Starts the next write if none is running; a WebSocket stream takes one write at a time, and
  // writing_ keeps to that. Control messages go before states. It is called after each queued item
  // and each finished write, so the queues drain without a loop.
  void Pump() {
    if (writing_ || closing_) return;
    if (!control_.empty()) {
      out_ = std::move(control_.front());
      control_.pop_front();
    } else if (!latest_.empty()) {
      // Keeps the item alive past the erase below, which destroys the queue's reference to it.
      const std::shared_ptr<const LiveItem> item = latest_.front().item;
      latest_.erase(latest_.begin());
      // The shared body gets its keys_allowed here, at the moment of sending, so it follows the
      // token this session holds now and not the one it held when the state was queued.
      out_ = StateMessageFor(item->body, KeysAllowed(item->terminal));
    } else {
      return;
    }
    writing_ = true;
    write_started_ = SteadyClock::now();
    ws_.text(true);
    // The buffer points into out_ without a copy, so out_ must not change until OnWrite has
    // cleared writing_.
    ws_.async_write(net::buffer(out_),
                    beast::bind_front_handler(&LiveSession::OnWrite, this->shared_from_this()));
  }

  void OnWrite(beast::error_code failed, std::size_t /*bytes*/) {
    // Cleared before Drop, which reads it to choose between a close frame and closing the socket.
    writing_ = false;
    if (failed) {
      Drop();
      return;
    }
    Pump();
  }

  // A client that has not taken a state (or a write) for the bound is
  // closed. The oldest unsent state is the first (states keep their place).
  void WatchStale() {
    // Looks once a second, so a client may overstay the bound by about that much. With a bound of
    // 10 seconds, a state queued at 0 and replaced at 9 still counts from 0, and the session is
    // dropped at the first look after 10.
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([self = this->shared_from_this()](beast::error_code failed) {
      if (failed || self->closing_) return;
      const auto bound = std::chrono::seconds(self->server_.options.limits.slow_client_seconds);
      const auto now = SteadyClock::now();
      const bool state_waits = !self->latest_.empty() && now - self->latest_.front().since > bound;
      // Catches a client that stops reading in the middle of a message while no further state
      // waits.
      const bool write_waits = self->writing_ && now - self->write_started_ > bound;
      if (state_waits || write_waits) {
        self->Drop();
        return;
      }
      self->WatchStale();
    });
  }

  // Closes with 1008 (policy) when the socket can still take a frame, else
  // drops the connection.
  void Drop() {
    if (closing_) return;
    // Set first: from here on Take, Pump and WatchStale do nothing, so the emptied queues are not
    // sent from again. The timer is cancelled because its handler holds the session alive.
    closing_ = true;
    timer_.cancel();
    latest_.clear();
    control_.clear();
    // During a write no close frame can be started, so the socket is closed under it; the pending
    // read and write then fail, and OnRead cleans up.
    if (!writing_) {
      ws_.async_close(websocket::close_code::policy_error,
                      [self = this->shared_from_this()](beast::error_code) {});
      return;
    }
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void Read() {
    ws_.async_read(in_, beast::bind_front_handler(&LiveSession::OnRead, this->shared_from_this()));
  }

  // A failed read is the end of the session, whether the client closed, a timeout struck or Drop
  // closed the socket. Held keys are released here. No new read is started, so the session goes
  // once its other handlers are done.
  void OnRead(beast::error_code failed, std::size_t /*bytes*/) {
    if (failed) {
      closing_ = true;
      timer_.cancel();
      LetGo();
      return;
    }
    const std::string text = beast::buffers_to_string(in_.data());
    // The next message is appended to what the buffer holds, so the one just copied out must be
    // removed first.
    in_.consume(in_.size());
    if (!ws_.got_text()) {
      Answer("key", "bad_request", "messages are JSON text frames");
    } else {
      Handle(text);
    }
    Read();
  }

  // Refusals share this shape, with ok false; a success is built where it happens. The answer goes
  // through SendControl, so a client that sends without reading its answers fills the queue and is
  // dropped.
  void Answer(const char* type, std::string_view code, std::string_view error) {
    SendControl(Json{{"type", type}, {"ok", false}, {"code", code}, {"error", error}}.dump());
  }

  // Checks in a fixed order: form, rate limit, token, terminal, permission, and last the hub. The
  // first check that fails sends its answer and ends the call; the socket stays open for the next
  // message.
  void Handle(const std::string& text) {
    const ClientMessageResult parsed = ParseClientMessage(text);
    if (!parsed.message) {
      Answer("key", parsed.code, parsed.error);
      return;
    }
    const ClientMessage& message = *parsed.message;
    // A key counts against the client's 20 a second (a release is no key);
    // token attempts have a bucket of their own, so a guesser is slowed
    // and a holder who gives the token again spends no key.
    const bool counted =
        message.kind == ClientMessage::Kind::PRESS || message.kind == ClientMessage::Kind::CLICK;
    // For a release this picks the key bucket, but the test below does not draw from it, so a
    // client over its limit can still let go of a key.
    RateLimiter& limiter = message.kind == ClientMessage::Kind::AUTH ? server_.api.AuthLimiter()
                                                                     : server_.api.KeyLimiter();
    if ((counted || message.kind == ClientMessage::Kind::AUTH) &&
        !limiter.Allow(address_, server_.api.clock().NowMs())) {
      Answer(message.kind == ClientMessage::Kind::AUTH ? "auth" : "key", "too_fast",
             "more than 20 keys a second from this client; slow down");
      return;
    }
    if (message.kind == ClientMessage::Kind::AUTH) {
      tokens_ = server_.api.Tokens();
      // Sets holder_ even when the token is unknown: a failed attempt ends the permission an
      // earlier token gave this socket.
      holder_ = tokens_->Find(message.token);
      if (holder_ == nullptr) {
        Answer("auth", "token_wrong",
               tokens_->Empty() ? "this server is read-only: it has no tokens configured"
                                : "the token is not known here; check it");
        return;
      }
      // On the wall this says true for every known token, as no single terminal is meant. What the
      // holder may press is decided for each terminal, in KeysAllowed for the states and in the
      // MayPress check below for a key.
      const bool allowed = watched_.empty() || TokenTable::MayPress(*holder_, watched_);
      SendControl(Json{
          {"type", "auth"}, {"ok", true}, {"holder", holder_->holder}, {"keys_allowed", allowed}}
                      .dump());
      // The states from now on say keys_allowed for this holder: send them anew.
      SendWholeStates();
      return;
    }
    // On a socket for one terminal the name may be left out; on the wall, where watched_ is empty,
    // the message must give it.
    const std::string terminal = message.terminal.empty() ? watched_ : message.terminal;
    if (terminal.empty()) {
      Answer("key", "bad_request", "name the \"terminal\" on this socket");
      return;
    }
    if (!watched_.empty() && terminal != watched_) {
      Answer("key", "bad_request", "this socket presses keys on " + watched_ + " only");
      return;
    }
    // Comes before the lookup of the terminal, so a client without a token gets the same answer
    // whether the terminal exists or not.
    if (holder_ == nullptr) {
      Answer("key", "token_missing", "send {\"type\": \"auth\", \"token\": ...} first");
      return;
    }
    // The form is checked before the hub is asked. The answer repeats at most 64 characters of the
    // name, so a long one does not come back whole.
    if (!ValidTerminalName(terminal) || !server_.hub.Snapshot(terminal)) {
      Answer("key", "no_such_terminal", "there is no terminal \"" + terminal.substr(0, 64) + "\"");
      return;
    }
    if (!TokenTable::MayPress(*holder_, terminal)) {
      Answer("key", "not_allowed",
             "the token of " + holder_->holder + " may not press keys on " + terminal);
      return;
    }
    // AUTH has returned above, so what is neither a press nor a click goes on as a release.
    const KeyAction action = message.kind == ClientMessage::Kind::PRESS   ? KeyAction::PRESS
                             : message.kind == ClientMessage::Kind::CLICK ? KeyAction::CLICK
                                                                          : KeyAction::RELEASE;
    const KeyVerdict verdict =
        server_.hub.Key(terminal, action, message.key, {holder_->holder, client_, "websocket"});
    switch (verdict) {
      case KeyVerdict::ACCEPTED:
        // Just an accepted press is remembered, by terminal and not by key: two presses on one
        // terminal make one entry, which one release clears. A click leaves held_ as it is.
        if (action == KeyAction::PRESS) held_.insert(terminal);
        if (action == KeyAction::RELEASE) held_.erase(terminal);
        SendControl(Json{{"type", "key"}, {"ok", true}}.dump());
        return;
      case KeyVerdict::BAD_KEY:
        Answer("key", "bad_key",
               "unknown key \"" + message.key.substr(0, 32) +
                   "\"; keys are LEFT RIGHT UP DOWN OK ESC DEL ALT STAR ALT+DEL ESC+ALT");
        return;
      case KeyVerdict::BUSY:
        Answer("key", "too_fast", "the terminal still has 32 keys to hand over; wait a little");
        return;
      // The snapshot check above does not rule this out: a reload can take the terminal away
      // between that check and the key.
      case KeyVerdict::NO_SUCH_TERMINAL:
        Answer("key", "no_such_terminal", "the terminal " + terminal + " went with a reload");
        return;
    }
  }

  // A client that goes while holding a key lets go of it.
  void LetGo() {
    for (const std::string& terminal : held_) {
      server_.hub.Key(terminal, KeyAction::RELEASE, "",
                      {holder_ ? holder_->holder : "", client_, "websocket"});
    }
    held_.clear();
  }

  [[nodiscard]] bool KeysAllowed(const std::string& terminal) const {
    return holder_ != nullptr && TokenTable::MayPress(*holder_, terminal);
  }

  HttpServer::Impl& server_;
  websocket::stream<Stream> ws_;
  net::steady_timer timer_;
  // Not read here; holding it keeps the connection counted until this session ends.
  std::shared_ptr<ConnectionSlot> slot_;
  std::string watched_;
  std::string client_;
  std::string address_;
  std::uint64_t id_ = 0;
  bool opened_ = false;
  bool writing_ = false;
  bool closing_ = false;
  std::string out_;
  beast::flat_buffer in_;
  std::deque<std::string> control_;
  struct Pending {
    std::shared_ptr<const LiveItem> item;
    SteadyClock::time_point since;  // unsent since then
  };
  std::vector<Pending> latest_;  // at most one state a terminal
  SteadyClock::time_point write_started_{};
  // Keeps alive the table that holder_ points into, since a reload may replace the API's table
  // while this session runs. Change the two together.
  std::shared_ptr<const TokenTable> tokens_;
  const TokenSpec* holder_ = nullptr;
  std::set<std::string> held_;
};

// The HTTP side of one connection: Read, OnRead and Send follow each other in a ring, with one
// request in hand at a time. The ring ends at a close, an error or an upgrade, after which the
// stream belongs to the live session.
template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(HttpServer::Impl& server, Stream&& stream, std::shared_ptr<ConnectionSlot> slot,
              std::string client, std::string address)
      : server_(server),
        stream_(std::move(stream)),
        slot_(std::move(slot)),
        client_(std::move(client)),
        address_(std::move(address)) {}

  void Run() {
    // TLS needs its handshake before the first read, and a client that stalls in it has 10
    // seconds. Read then replaces that deadline with the idle one.
    if constexpr (IS_TLS<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(10));
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code failed) {
                                if (!failed) self->Read();
                              });
    } else {
      Read();
    }
  }

 private:
  void Read() {
    // A Beast parser reads a single message, so each request needs a new one, with its limits set
    // again. buffer_ stays, as it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.limits.header_bytes));
    parser_->body_limit(server_.options.limits.body_bytes);
    beast::get_lowest_layer(stream_).expires_after(
        std::chrono::seconds(server_.options.limits.idle_seconds));
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::OnRead, this->shared_from_this()));
  }

  void OnRead(beast::error_code failed, std::size_t /*bytes*/) {
    // The client has gone or timed out, so nobody is left to read an answer. The other errors
    // below are answered and the connection closed, because after a broken request the start of
    // the next one cannot be found.
    if (failed == http::error::end_of_stream || failed == beast::error::timeout ||
        failed == net::error::operation_aborted || failed == net::error::connection_reset ||
        failed == net::error::eof || failed == ssl::error::stream_truncated) {
      Close();
      return;
    }
    if (failed) {
      if (failed == http::error::body_limit) {
        Send(HttpApi::Error(413, "too_large", "the body is larger than 4096 bytes"), true);
      } else if (failed == http::error::header_limit) {
        Send(HttpApi::Error(431, "too_large", "the request's header is larger than 8192 bytes"),
             true);
      } else {
        Send(HttpApi::Error(400, "bad_request",
                            "the request is not well-formed HTTP/1.1 (" + failed.message() + ")"),
             true);
      }
      return;
    }
    HttpRequest request = parser_->release();
    // A connection over the limits is refused here and not at accept, so that the client gets a
    // proper 429 instead of a bare disconnect. It comes before the upgrade test, so such a
    // connection cannot open a live socket either.
    if (!slot_->Admitted()) {
      Send(HttpApi::Error(429, "too_many_connections",
                          "this client has too many connections open; close some",
                          request.version()),
           true);
      return;
    }
    if (websocket::is_upgrade(request)) {
      Upgrade(std::move(request));
      return;
    }
    Send(server_.api.Handle(request, client_, address_), !request.keep_alive());
  }

  // Settles which terminal is watched and whether the page may connect, while a refusal can still
  // be an ordinary HTTP answer. Each refusal also closes the connection.
  void Upgrade(HttpRequest request) {
    const std::string_view target{request.target().data(), request.target().size()};
    const std::string_view path = target.substr(0, target.find('?'));
    constexpr std::string_view PREFIX = "/api/v1/terminals/";
    std::string watched;
    if (path == "/api/v1/live") {
      watched.clear();
    } else if (path.starts_with(PREFIX) && path.ends_with("/live")) {
      // The 5 is the length of "/live". In "/api/v1/terminals/press/live", 28 characters less the
      // prefix's 18 and these 5 leave 5, which is "press".
      watched = std::string(path.substr(PREFIX.size(), path.size() - PREFIX.size() - 5));
      if (!ValidTerminalName(watched) || !server_.hub.Snapshot(watched)) {
        Send(HttpApi::Error(404, "no_such_terminal",
                            "there is no terminal \"" + watched.substr(0, 64) + "\"",
                            request.version()),
             true);
        return;
      }
    } else {
      Send(HttpApi::Error(404, "not_found", "no WebSocket at this address", request.version()),
           true);
      return;
    }
    // A page of another site may not open the socket in a user's browser.
    const auto origin = request.find(http::field::origin);
    if (origin != request.end()) {
      const auto host = request.find(http::field::host);
      const std::string own = std::string(IS_TLS<Stream> ? "https://" : "http://") +
                              (host == request.end() ? std::string() : std::string(host->value()));
      if (host == request.end() ||
          !SameTextIgnoringCase({origin->value().data(), origin->value().size()}, own)) {
        Send(HttpApi::Error(403, "bad_origin",
                            "the socket is served to this server's own pages only (Origin " +
                                std::string(origin->value().substr(0, 100)) + ")",
                            request.version()),
             true);
        return;
      }
    }
    // Counted here because the WebSocket layer writes the 101 itself, past Send. The stream is
    // moved out below, so this session must not touch it again.
    server_.metrics.CountAnswer(101);
    std::make_shared<LiveSession<Stream>>(server_, std::move(stream_), slot_, std::move(watched),
                                          client_, address_)
        ->Run(std::move(request));
  }

  // The response is kept in a member because async_write refers to it until it is done. The next
  // read starts after that, so answers leave in the order of their requests.
  void Send(HttpResponse response, bool close) {
    if (close) response.keep_alive(false);
    response_ = std::move(response);
    server_.metrics.CountAnswer(response_.result_int());
    http::async_write(
        stream_, response_,
        [self = this->shared_from_this(), close](beast::error_code failed, std::size_t) {
          if (failed || close) {
            self->Close();
            return;
          }
          self->Read();
        });
  }

  void Close() {
    if constexpr (IS_TLS<Stream>) {
      // The TLS shutdown waits for the peer's part of it, so it gets a deadline of 5 seconds; a
      // peer that does not answer would otherwise hold the connection and its slot.
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->stream_).socket().close(ignored);
      });
    } else {
      beast::error_code ignored;
      // Ends the sending side, so the client sees the end after the whole answer. The socket
      // itself is closed when the session is destroyed.
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  HttpServer::Impl& server_;
  Stream stream_;
  std::shared_ptr<ConnectionSlot> slot_;
  std::string client_;
  std::string address_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpResponse response_;
};

}  // namespace

// Takes one connection and calls itself again, so one accept is pending at a time. Each socket
// gets a new strand, which its sessions and their timers inherit. The handler holds a bare this,
// so Impl must outlive the io threads.
void HttpServer::Impl::Accept() {
  acceptor->async_accept(
      net::make_strand(ioc), [this](beast::error_code failed, tcp::socket socket) {
        if (failed == net::error::operation_aborted || !acceptor->is_open()) return;
        if (!failed) {
          beast::error_code ignored;
          // A state message must not wait for the ACK of the one before it
          // (Nagle with the peer's delayed ACK: 40 ms).
          socket.set_option(tcp::no_delay(true), ignored);
          const tcp::endpoint remote = socket.remote_endpoint(ignored);
          const std::string address = remote.address().to_string();
          const std::string client = remote.address().is_v6()
                                         ? "[" + address + "]:" + std::to_string(remote.port())
                                         : address + ":" + std::to_string(remote.port());
          auto slot = std::make_shared<ConnectionSlot>(*this, address, TakeConnection(address));
          if (tls) {
            using TlsStream = beast::ssl_stream<beast::tcp_stream>;
            std::make_shared<HttpSession<TlsStream>>(*this, TlsStream(std::move(socket), *tls),
                                                     std::move(slot), client, address)
                ->Run();
          } else {
            std::make_shared<HttpSession<beast::tcp_stream>>(
                *this, beast::tcp_stream(std::move(socket)), std::move(slot), client, address)
                ->Run();
          }
        }
        Accept();
      });
}

// Tries the files in a context that is thrown away, so a bad file gives an error with a readable
// text and leaves a server's own context as it was. The certificate is loaded before the key,
// which lets OpenSSL compare the two.
Outcome CheckTlsFiles(const TlsFiles& files) {
  const auto unusable = [](std::string text) {
    return Outcome::Failed(std::make_error_code(std::errc::invalid_argument), std::move(text));
  };
  ssl::context context(ssl::context::tls_server);
  beast::error_code failed;
  context.use_certificate_chain_file(files.certificate, failed);
  if (failed) {
    return unusable("cannot use the certificate " + files.certificate + " (" + failed.message() +
                    "); it must be a readable PEM file");
  }
  context.use_private_key_file(files.key, ssl::context::pem, failed);
  if (failed) {
    return unusable("cannot use the key " + files.key + " (" + failed.message() +
                    "); it must be a readable PEM file that belongs to the certificate");
  }
  if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
    return unusable("the key " + files.key + " does not belong to the certificate " +
                    files.certificate);
  }
  return {};
}

HttpServer::HttpServer(TerminalHub& hub, HttpApi& api, ServerMetrics& metrics)
    : impl_(std::make_unique<Impl>(hub, api, metrics)) {}

HttpServer::~HttpServer() {
  Stop();
}

// Gets everything that can be refused out of the way first: the TLS files, the address, the port.
// Just then come the subscription, the first accept and the threads, so a refused start leaves no
// thread running.
Outcome HttpServer::Start(const HttpOptions& options) {
  Impl& impl = *impl_;
  impl.options = options;
  if (options.tls) {
    if (Outcome usable = CheckTlsFiles(*options.tls); !usable.ok()) return usable;
    impl.tls.emplace(ssl::context::tls_server);
    impl.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1);
    impl.tls->use_certificate_chain_file(options.tls->certificate);
    impl.tls->use_private_key_file(options.tls->key, ssl::context::pem);
  }
  beast::error_code failed;
  // Takes a numeric address and looks up no names, so "localhost" is refused here.
  const net::ip::address address = net::ip::make_address(options.address, failed);
  if (failed) {
    return Outcome::Failed(std::make_error_code(std::errc::invalid_argument),
                           "cannot listen on " + options.address + ": not an IP address");
  }
  const tcp::endpoint endpoint(address, options.port);
  impl.acceptor.emplace(impl.ioc);
  impl.acceptor->open(endpoint.protocol(), failed);
  // Each step runs if the ones before it worked, so failed keeps the first error for the message
  // below.
  if (!failed) impl.acceptor->set_option(net::socket_base::reuse_address(true), failed);
  if (!failed) impl.acceptor->bind(endpoint, failed);
  if (!failed) impl.acceptor->listen(net::socket_base::max_listen_connections, failed);
  if (failed) {
    // Emptied so that Stop does not post a close for a listener that did not come up.
    impl.acceptor.reset();
    return Outcome::Failed({failed.value(), std::system_category()},
                           "cannot listen on " + options.address + ":" +
                               std::to_string(options.port) + " (" + failed.message() +
                               "); is another server on that port? Choose another with "
                               "--listen or the configuration's listen");
  }
  // Read back from the socket, since with port 0 the system picks a free one.
  impl.port = impl.acceptor->local_endpoint().port();
  impl.subscription =
      impl.hub.Subscribe([&impl](const HubEvent& event) { impl.OnHubEvent(event); });
  // An io_context returns from run when it has no work. The pending accept is that work, so it
  // must be there before the threads start.
  impl.Accept();
  for (int index = 0; index < std::max(1, options.threads); ++index) {
    impl.threads.emplace_back([&impl] { impl.ioc.run(); });
  }
  return {};
}

// Ends the hub's events first, then stops the context and waits for its threads. It must not be
// called from one of those threads, as a thread cannot join itself. After a failed Start, or on a
// second call, there are no threads to join.
void HttpServer::Stop() {
  Impl& impl = *impl_;
  impl.subscription.reset();
  if (impl.acceptor) {
    net::post(impl.ioc, [&impl] {
      beast::error_code ignored;
      impl.acceptor->close(ignored);
    });
  }
  impl.ioc.stop();
  for (std::thread& thread : impl.threads) thread.join();
  impl.threads.clear();
}

// 0 until Start has bound the listener.
std::uint16_t HttpServer::Port() const {
  return impl_->port;
}

}  // namespace kx7
