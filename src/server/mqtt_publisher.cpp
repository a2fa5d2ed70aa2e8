/*
 * Keeps one connection to the MQTT broker and publishes the terminals' state over it from a thread
 * of its own. The hub's listener puts each change into the outbox under a mutex and wakes that
 * thread through an eventfd. The thread's loop connects or retries, sends what is due within a
 * window of unacknowledged messages, and then polls the socket. libmosquitto's callbacks run
 * inside that polling, so connection state, counts and answers to keys need no lock. Start must
 * succeed before anything is sent; Stop announces the server offline and joins the thread.
 */
#include "server/mqtt_publisher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/report.h"
#include "server/mqtt_keys.h"
#include "server/mqtt_outbox.h"
#include "server/mqtt_payloads.h"

namespace kx7 {
namespace {

// The wait doubles from the first value up to the last: 1, 2, 4, 8, 16, then 30 s for as long as
// the broker stays away.
constexpr std::uint64_t FIRST_RETRY_MS = 1'000;
constexpr std::uint64_t LAST_RETRY_MS = 30'000;
// A broker that takes the connection but never answers it is given up on.
constexpr std::uint64_t CONNACK_TIMEOUT_MS = 10'000;
constexpr std::uint64_t STOP_WAIT_MS = 2'000;
constexpr int IDLE_POLL_MS = 1'000;  // keep-alive pings are looked at at least this often
// Bounds the set of refused topics already reported, and with it the number of log lines they can
// cause.
constexpr std::size_t MAX_REFUSALS_SAID = 256;

// For retries and timeouts: a change of the system time does not move it. The outbox runs on
// clock_ instead, so values of the two must not be compared.
std::uint64_t SteadyMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// How many MqttLibrary objects live, and the lock around set-up and
// tear-down: the process has one libmosquitto.
struct LibraryUsers {
  std::mutex lock;
  int count = 0;
};
LibraryUsers& Users() {
  static LibraryUsers users;
  return users;
}

// Reads errno for MOSQ_ERR_ERRNO, so it has to be called before anything else can overwrite it.
std::string ErrorOf(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return ErrorText(errno);
  return mosquitto_strerror(rc);
}

// What cannot be set up, with the call's result `rc` (MOSQ_ERR_ERRNO also
// for a system call that failed): its errno or the nearest code, and its
// words in brackets after `what`.
Outcome SetUpFailed(int rc, const std::string& what, const std::string& fix = {}) {
  std::error_code code = std::make_error_code(std::errc::invalid_argument);
  if (rc == MOSQ_ERR_ERRNO) code = ErrnoCode(errno);
  if (rc == MOSQ_ERR_NOMEM) code = std::make_error_code(std::errc::not_enough_memory);
  return Outcome::Failed(code, what + " (" + ErrorOf(rc) + ")" + fix);
}

}  // namespace

MqttLibrary::MqttLibrary() {
  LibraryUsers& users = Users();
  const std::lock_guard<std::mutex> hold(users.lock);
  // Only the first object sets the library up and only the last one tears it down; with two
  // publishers the count goes 0, 1, 2 and back, and the second causes neither.
  if (users.count++ == 0) mosquitto_lib_init();
}

MqttLibrary::~MqttLibrary() {
  LibraryUsers& users = Users();
  const std::lock_guard<std::mutex> hold(users.lock);
  if (--users.count == 0) mosquitto_lib_cleanup();
}

class MqttPublisher::Session {
 public:
  // settings_ is declared before outbox_ and keys_, which are built from the moved-in member; the
  // order of the declarations matters here, not the order of this list.
  Session(TerminalHub& hub, MqttSettings settings, Clock& unix_clock, Reporter reporter)
      : hub_(hub),
        settings_(std::move(settings)),
        clock_(unix_clock),
        reporter_(std::move(reporter)),
        outbox_(settings_.prefix),
        keys_(hub, unix_clock, settings_.key_globs,
              KeyOrigin{"mqtt", settings_.client_id + "@" + settings_.BrokerText(), "mqtt"},
              reporter_) {}

  // Stop comes first because the thread uses both the client and the descriptor, and the hub's
  // listener writes to the descriptor.
  ~Session() {
    Stop();
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  // A failure returns with whatever was made so far; the destructor releases it. Options, login,
  // will and TLS are all set before the thread starts, since they apply from the connection it
  // makes.
  Outcome Start() {
    // The client keeps `this` for the callbacks, so a Session must stay at its address. The true
    // asks for a clean session: the broker remembers no subscriptions from the connection before.
    mosq_ = mosquitto_new(settings_.client_id.c_str(), true, this);
    if (mosq_ == nullptr) return SetUpFailed(MOSQ_ERR_ERRNO, "cannot make an MQTT client");
    // Version 5 brings the reason codes by which OnPublish and OnSubscribe recognise a refusal.
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_max_inflight_messages_set(mosq_, MAX_UNACKNOWLEDGED);
    // A changed image goes out at once, not when the broker has acknowledged
    // the one before (Nagle's algorithm would hold it up to a delayed ACK).
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    if (!settings_.user.empty()) {
      mosquitto_username_pw_set(mosq_, settings_.user.c_str(),
                                settings_.password.empty() ? nullptr : settings_.password.c_str());
    }
    const std::string will_topic = StatusTopicName(settings_.prefix);
    const std::string offline = StatusPayload(false, {});
    // The broker publishes this itself when the connection breaks without a disconnect. Retained,
    // it replaces the online message for later subscribers too.
    int rc = mosquitto_will_set(mosq_, will_topic.c_str(), static_cast<int>(offline.size()),
                                offline.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) return SetUpFailed(rc, "cannot set the last will");
    if (settings_.tls) {
      const char* ca_file = settings_.ca_file.empty() ? nullptr : settings_.ca_file.c_str();
      // Exactly one of the two is given: the configured file, or the system's certificate
      // directory when there is none.
      const char* ca_path = ca_file == nullptr ? "/etc/ssl/certs" : nullptr;
      rc =
          mosquitto_tls_set(mosq_, ca_file, ca_path,
                            settings_.certificate.empty() ? nullptr : settings_.certificate.c_str(),
                            settings_.key.empty() ? nullptr : settings_.key.c_str(), nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        return SetUpFailed(rc, "cannot set up TLS to the MQTT broker",
                           "; check ca-file, certificate and key");
      }
    }
    mosquitto_connect_v5_callback_set(mosq_, &Session::OnConnect);
    mosquitto_disconnect_v5_callback_set(mosq_, &Session::OnDisconnect);
    mosquitto_publish_v5_callback_set(mosq_, &Session::OnPublish);
    mosquitto_message_v5_callback_set(mosq_, &Session::OnMessage);
    mosquitto_subscribe_v5_callback_set(mosq_, &Session::OnSubscribe);
    // Non-blocking, so Wake cannot hold up the hub's thread and the draining read cannot hang. It
    // has to exist before the subscription below, whose listener writes to it.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return SetUpFailed(MOSQ_ERR_ERRNO, "cannot make an event descriptor");

    // Subscribed first, then the snapshots: a change in between comes twice,
    // none is lost.
    subscription_ = hub_.Subscribe([this](const HubEvent& event) { OnHubEvent(event); });
    {
      // Events may already be arriving on the hub's thread, so the first snapshots need the lock
      // as well.
      std::lock_guard<std::mutex> hold(mutex_);
      for (const auto& name : hub_.Names()) outbox_.Offer(hub_.Snapshot(name));
    }
    // Last, because from here until the join in Stop the client belongs to this thread.
    thread_ = std::thread([this] { Run(); });
    return {};
  }

  // Can be called again, or without a successful Start: there is then no thread to join and it
  // returns early.
  void Stop() {
    subscription_.reset();
    if (!thread_.joinable()) return;
    // Set before the wake-up, so that the thread finds it when it comes back from poll.
    stop_requested_ = true;
    Wake();
    thread_.join();
  }

  // Each value is read on its own, so the figures may come from slightly different moments.
  MqttPublisherStats Stats() const {
    MqttPublisherStats stats;
    stats.connected = connected_;
    stats.sessions = sessions_;
    stats.published = published_;
    stats.acknowledged = acknowledged_;
    stats.keys_accepted = keys_accepted_;
    stats.keys_dropped = keys_dropped_;
    return stats;
  }

 private:
  // On the hub's thread: hand over and wake, nothing more.
  void OnHubEvent(const HubEvent& event) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      outbox_.Offer(event);
    }
    Wake();
  }

  void Wake() {
    // A burst of changes costs one write: while the flag is set, a wake-up is already on its way.
    if (wake_pending_.exchange(true)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  }

  // Drops a reason equal to the last one. The texts usually name the wait, so an absent broker
  // gives a line for 1, 2, 4, 8, 16 and 30 s and then silence until a connection clears
  // last_said_.
  void Say(const std::string& reason) {
    if (reason == last_said_) return;
    last_said_ = reason;
    reporter_.Line("MQTT broker " + settings_.BrokerText() + ": " + reason);
  }

  void Attempt(std::uint64_t now) {
    // The first call hands over host, port and keep-alive; later ones reuse what the client has
    // stored.
    const int rc = ever_tried_ ? mosquitto_reconnect_async(mosq_)
                               : mosquitto_connect_async(mosq_, settings_.host.c_str(),
                                                         settings_.port, settings_.keep_alive_s);
    ever_tried_ = true;
    attempt_started_ = now;
    if (rc != MOSQ_ERR_SUCCESS) {
      // Worded before ScheduleRetry, which uses retry_ms_ for this wait and then doubles it for
      // the next.
      Say("cannot connect (" + ErrorOf(rc) + "); trying again in " +
          std::to_string(retry_ms_ / 1000) + " s");
      ScheduleRetry(now);
    }
  }

  void ScheduleRetry(std::uint64_t now) {
    next_attempt_ = now + retry_ms_;
    retry_ms_ = std::min(retry_ms_ * 2, LAST_RETRY_MS);
  }

  // What was in flight is forgotten without being queued again: OnConnect has the outbox republish
  // every retained topic.
  void Lost(std::uint64_t now) {
    connected_ = false;
    session_up_ = false;
    inflight_.clear();
    unacknowledged_ = 0;
    ScheduleRetry(now);
  }

  void PublishDue() {
    if (!session_up_) {
      // An answer is not kept for a later session; it is not retained, and RepublishAll does not
      // bring it back.
      answers_.clear();
      return;
    }
    // Done once per session, as the clean session starts without subscriptions. OnConnect only
    // sets the flag.
    if (subscribe_due_) {
      subscribe_due_ = false;
      const std::string topic = KeyPressSubscription(settings_.prefix);
      mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 1);
    }
    // Answers to keys go first and outside the budget: there are at most as
    // many as keys arrive.
    for (const auto& answer : answers_) Publish(answer);
    answers_.clear();
    // Answers count as unacknowledged too and can carry the count past the limit. Without this
    // return the unsigned subtraction below would then wrap to a huge budget.
    if (unacknowledged_ >= MAX_UNACKNOWLEDGED) return;
    // Taken under the lock but published after it, so the hub's thread does not wait for
    // libmosquitto.
    std::vector<MqttMessage> messages;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      messages = outbox_.Take(clock_.NowMs(), MAX_UNACKNOWLEDGED - unacknowledged_);
    }
    for (const auto& message : messages) Publish(message);
  }

  void Publish(const MqttMessage& message) {
    int mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, message.topic.c_str(),
                                     static_cast<int>(message.payload.size()),
                                     message.payload.data(), 1, message.retain);
    if (rc != MOSQ_ERR_SUCCESS) {
      // The session is going (the next one publishes everything again), or
      // the broker will not take a message this large.
      if (rc != MOSQ_ERR_NO_CONN) Say("cannot publish " + message.topic + " (" + ErrorOf(rc) + ")");
      return;
    }
    ++published_;
    ++unacknowledged_;
    // The acknowledgement is read later on this same thread, so OnPublish finds the id already
    // entered.
    inflight_[mid] = message.topic;
  }

  // The shortest of the idle limit, the next connection attempt and the next held-back message.
  // Without a socket and 400 ms before the attempt it gives 400; with counters due in 7 s it stays
  // at 1000.
  int PollTimeout(std::uint64_t now, bool have_socket) {
    std::uint64_t timeout = IDLE_POLL_MS;
    if (!have_socket && next_attempt_ > now) timeout = std::min(timeout, next_attempt_ - now);
    if (!have_socket && next_attempt_ <= now) timeout = 0;
    // With the window full, due messages could not be sent, and a timeout of 0 would spin. The
    // acknowledgement that makes room wakes the poll through the socket.
    if (session_up_ && unacknowledged_ < MAX_UNACKNOWLEDGED) {
      const std::uint64_t unix_now = clock_.NowMs();
      std::optional<std::uint64_t> due;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        due = outbox_.NextDueMs(unix_now);
      }
      // Only the difference is used, so the outbox's clock does not mix with `now`. Work already
      // due gives 0.
      if (due) timeout = std::min(timeout, *due > unix_now ? *due - unix_now : 0);
    }
    return static_cast<int>(timeout);
  }

  // One pass of the socket: reads, writes, keep-alive. False when the
  // connection went.
  bool Service(short revents) {
    int rc = MOSQ_ERR_SUCCESS;
    // Errors and hang-ups are read as well, so that libmosquitto notices them and closes the
    // socket.
    if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0) rc = mosquitto_loop_read(mosq_, 1);
    // The socket is looked at again before each step because the step before may have closed it.
    // Waiting output is tried even when poll did not report the socket writable.
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) >= 0 && mosquitto_want_write(mosq_)) {
      rc = mosquitto_loop_write(mosq_, 1);
    }
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) >= 0) rc = mosquitto_loop_misc(mosq_);
    // A refusal has been reported by OnConnect with its reason. For other losses OnDisconnect may
    // have said the same text, which Say then drops.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_CONN_REFUSED) {
      if (!stop_requested_) {
        Say("the connection went (" + ErrorOf(rc) + "); trying again in " +
            std::to_string(retry_ms_ / 1000) + " s");
      }
    }
    return mosquitto_socket(mosq_) >= 0;
  }

  void Run() {
    while (!stop_requested_) {
      const std::uint64_t now = SteadyMs();
      // next_attempt_ starts at 0, so the first attempt is made at once.
      if (mosquitto_socket(mosq_) < 0 && now >= next_attempt_) Attempt(now);
      // An open socket is not yet a session: that takes the broker's answer. An attempt begun at
      // 5,000 ms is given up on the first pass after 15,000.
      if (mosquitto_socket(mosq_) >= 0 && !session_up_ &&
          now - attempt_started_ > CONNACK_TIMEOUT_MS) {
        Say("the broker took the connection but did not answer it within 10 s; trying again");
        // Restarted so that the new attempt has its own full 10 s.
        attempt_started_ = now;
        mosquitto_reconnect_async(mosq_);
      }
      PublishDue();
      // The time is read again because publishing took some of it. Lost is called from here alone,
      // so one loss lengthens the retry wait once.
      if (!PollOnce(PollTimeout(SteadyMs(), mosquitto_socket(mosq_) >= 0))) Lost(SteadyMs());
    }
    Finish();
  }

  // Waits for the socket or a wake-up; false when a connection that was
  // there went.
  bool PollOnce(int timeout_ms) {
    const int socket = mosquitto_socket(mosq_);
    std::array<pollfd, 2> fds{};
    fds[0] = {wake_fd_, POLLIN, 0};
    // Writability is asked for only when output is waiting; an idle socket is nearly always
    // writable and would end every poll at once.
    fds[1] = {socket, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0};
    const int ready = ::poll(fds.data(), socket >= 0 ? 2 : 1, timeout_ms);
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      // Drained first, then the flag: a listener that finds the flag still
      // set has offered its change before it is cleared, so the Take after
      // this sees it; one that finds it clear writes again. (The other order
      // can drain a listener's write after clearing, and leave the flag set
      // with nothing to wake the thread ever again.)
      std::uint64_t count = 0;
      [[maybe_unused]] const auto got = ::read(wake_fd_, &count, sizeof count);
      wake_pending_ = false;
    }
    // Without a connection nothing can be lost, so this is true and the planned retry stays as it
    // is.
    if (socket < 0) return true;
    // Also called after a timeout, with no events, because the keep-alive must be looked at
    // regularly.
    return Service(ready > 0 ? fds[1].revents : 0);
  }

  // Offline, then a clean disconnect, within STOP_WAIT_MS.
  void Finish() {
    if (!session_up_) return;
    const std::string offline = StatusPayload(false, {});
    int mid = 0;
    // Sent explicitly because the broker discards the last will on a clean disconnect, and the
    // retained message would go on saying online.
    if (mosquitto_publish(mosq_, &mid, StatusTopicName(settings_.prefix).c_str(),
                          static_cast<int>(offline.size()), offline.data(), 1,
                          true) == MOSQ_ERR_SUCCESS) {
      offline_mid_ = mid;
    }
    // One deadline covers both waits: time spent on the acknowledgement is taken from the
    // disconnect's.
    const std::uint64_t give_up = SteadyMs() + STOP_WAIT_MS;
    while (offline_mid_ != 0 && mosquitto_socket(mosq_) >= 0 && SteadyMs() < give_up) {
      // Short polls, so that the deadline is noticed soon even when the broker is silent.
      PollOnce(50);
    }
    mosquitto_disconnect(mosq_);
    while (mosquitto_socket(mosq_) >= 0 && SteadyMs() < give_up) PollOnce(50);
    connected_ = false;
  }

  static Session& Of(void* obj) { return *static_cast<Session*>(obj); }

  static void OnConnect(mosquitto* /*mosq*/, void* obj, int rc, int /*flags*/,
                        const mosquitto_property* /*props*/) {
    Session& self = Of(obj);
    if (rc != 0) {
      std::string what = mosquitto_reason_string(rc);
      if (rc == MQTT_RC_NOT_AUTHORIZED || rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD) {
        what += "; check mqtt: user and password-file";
      }
      self.Say("the broker refused the connection (" + what + "); trying again in " +
               std::to_string(self.retry_ms_ / 1000) + " s");
      // session_up_ stays false. The retry is planned in Lost, once Service finds the socket
      // closed.
      return;
    }
    self.session_up_ = true;
    self.connected_ = true;
    ++self.sessions_;
    // Only an accepted session resets the wait; a broker that takes connections and then refuses
    // them is still approached at growing intervals.
    self.retry_ms_ = FIRST_RETRY_MS;
    self.unacknowledged_ = 0;
    self.inflight_.clear();
    {
      std::lock_guard<std::mutex> hold(self.mutex_);
      self.outbox_.RepublishAll();
    }
    // Without key patterns in the settings, no keys are subscribed to at all.
    self.subscribe_due_ = !self.settings_.key_globs.empty();
    // Said for the first session and after a reported problem. The count was raised above, so the
    // first session is 1.
    if (!self.last_said_.empty() || self.sessions_ == 1) {
      self.reporter_.Line("MQTT broker " + self.settings_.BrokerText() +
                          ": connected; publishing under " + self.settings_.prefix + "/");
      self.last_said_.clear();
    }
  }

  static void OnDisconnect(mosquitto* /*mosq*/, void* obj, int rc,
                           const mosquitto_property* /*props*/) {
    Session& self = Of(obj);
    self.session_up_ = false;
    self.connected_ = false;
    // A code of 0 is the disconnect asked for in Finish, which needs no line.
    if (rc != 0 && !self.stop_requested_) {
      self.Say("the connection went (" + ErrorOf(rc) + "); trying again in " +
               std::to_string(self.retry_ms_ / 1000) + " s");
    }
  }

  static void OnPublish(mosquitto* /*mosq*/, void* obj, int mid, int reason,
                        const mosquitto_property* /*props*/) {
    Session& self = Of(obj);
    if (mid == self.offline_mid_) self.offline_mid_ = 0;
    const auto found = self.inflight_.find(mid);
    // The offline message from Finish is not in the map, nor are messages from before a lost
    // connection; neither may change the counts.
    if (found == self.inflight_.end()) return;
    // Codes from 0x80 up are failures in MQTT 5. The size is tested before the insert, and the
    // insert succeeds only once per topic, so each refused topic is reported once.
    if (reason >= 0x80 && self.refusals_said_.size() < MAX_REFUSALS_SAID &&
        self.refusals_said_.insert(found->second).second) {
      self.reporter_.Line("MQTT broker " + self.settings_.BrokerText() + ": refuses " +
                          found->second + " (" + mosquitto_reason_string(reason) +
                          "); the broker's ACL must let this server's user write under " +
                          self.settings_.prefix + "/");
    }
    self.inflight_.erase(found);
    // A refusal frees its place in the window like a success; otherwise refused topics would fill
    // it and stop all publishing. The test keeps the unsigned count from wrapping.
    if (self.unacknowledged_ > 0) --self.unacknowledged_;
    ++self.acknowledged_;
  }

  static void OnSubscribe(mosquitto* /*mosq*/, void* obj, int /*mid*/, int count,
                          const int* granted, const mosquitto_property* /*props*/) {
    Session& self = Of(obj);
    for (int index = 0; index < count; ++index) {
      // A refused subscription leaves the session up: the terminals are still published, only keys
      // do not arrive.
      if (granted[index] >= 0x80) {
        self.reporter_.Line(
            "MQTT broker " + self.settings_.BrokerText() + ": refuses the subscription to " +
            KeyPressSubscription(self.settings_.prefix) + " (" +
            mosquitto_reason_string(granted[index]) +
            "); no keys come from the broker until its ACL lets this server's user read "
            "there");
      }
    }
  }

  static void OnMessage(mosquitto* /*mosq*/, void* obj, const mosquitto_message* message,
                        const mosquitto_property* /*props*/) {
    Session& self = Of(obj);
    const auto terminal = KeyPressTopicTerminal(self.settings_.prefix, message->topic);
    if (!terminal) return;
    // A view into libmosquitto's buffer, used only during this callback; the answer below is built
    // as strings of its own. A negative length is taken as empty.
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   static_cast<std::size_t>(std::max(message->payloadlen, 0)));
    const KeyOutcome outcome = self.keys_.Take(*terminal, payload, message->retain);
    if (outcome.accepted) {
      ++self.keys_accepted_;
    } else {
      ++self.keys_dropped_;
    }
    // Answered after the read: publishing from inside libmosquitto's
    // callback would take its locks in another order than everywhere else.
    self.answers_.push_back(
        {KeyResultTopicName(self.settings_.prefix, *terminal),
         KeyResultPayload(outcome.id, outcome.accepted, outcome.code, outcome.error), false});
  }

  const MqttLibrary library_;  // first: outlives the client below
  TerminalHub& hub_;
  const MqttSettings settings_;
  Clock& clock_;
  const Reporter reporter_;

  // Guards the outbox alone, the one object that both the hub's thread and the publisher's thread
  // change.
  std::mutex mutex_;
  MqttOutbox outbox_;  // guarded by mutex_
  std::unique_ptr<TerminalHub::Subscription> subscription_;
  int wake_fd_ = -1;
  std::atomic<bool> wake_pending_{false};
  std::atomic<bool> stop_requested_{false};
  std::thread thread_;
  mosquitto* mosq_ = nullptr;

  // The publisher's thread only (libmosquitto's callbacks run on it too).
  MqttKeyGate keys_;
  bool ever_tried_ = false;
  bool session_up_ = false;
  std::uint64_t attempt_started_ = 0;
  std::uint64_t next_attempt_ = 0;
  std::uint64_t retry_ms_ = FIRST_RETRY_MS;
  std::size_t unacknowledged_ = 0;
  std::unordered_map<int, std::string> inflight_;  // mid -> topic
  std::set<std::string> refusals_said_;
  std::vector<MqttMessage> answers_;  // to keys taken during the last read
  bool subscribe_due_ = false;
  std::string last_said_;
  // 0 means no offline message is awaited; MQTT message ids start at 1.
  int offline_mid_ = 0;

  // Written by the publisher's thread and read by Stats from others, hence atomic.
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> sessions_{0};
  std::atomic<std::uint64_t> published_{0};
  std::atomic<std::uint64_t> acknowledged_{0};
  std::atomic<std::uint64_t> keys_accepted_{0};
  std::atomic<std::uint64_t> keys_dropped_{0};
};

MqttPublisher::MqttPublisher(TerminalHub& hub, MqttSettings settings, Clock& unix_clock,
                             Reporter reporter)
    : session_(
          std::make_unique<Session>(hub, std::move(settings), unix_clock, std::move(reporter))) {}

// Defined here, where Session is complete, as unique_ptr needs to destroy it. The session's
// destructor stops the thread if Stop was not called.
MqttPublisher::~MqttPublisher() = default;

Outcome MqttPublisher::Start() {
  return session_->Start();
}

void MqttPublisher::Stop() {
  session_->Stop();
}

MqttPublisherStats MqttPublisher::Stats() const {
  return session_->Stats();
}

}  // namespace kx7
