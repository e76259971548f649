#include "pipe_server.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "client_slots.h"
#include "platform/waitable_timer.h"
#include "request.h"
#include "service_log.h"

namespace tirn::service {

namespace {

using Clock = Turn::Clock;
using std::chrono::milliseconds;

// How long the accepting thread may spend on one client before another
// thread takes over the accepting.
constexpr std::chrono::microseconds kTakeOver{2000};

milliseconds time_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return std::max(left, milliseconds(0));
}

// One accepted client, whose it is and until when it may wait.
struct Connection {
    std::unique_ptr<platform::PipeClient> client;
    std::string user;
    Clock::time_point deadline;
};

// The server's threads. One thread at a time, the acceptor, waits for the
// next client and serves it itself, so a quick request costs no hand-over
// between threads. A second thread, the standby, wakes on a timer while the
// acceptor serves and takes over the accepting when one client takes longer
// than kTakeOver (a silent client, a wait for the operations lock, a handler
// running tools); a new standby is then found. The timer is armed when the
// acceptor starts a client and it is not armed yet, and re-armed by the
// standby while clients keep coming, so quick requests cost no timer call
// each. Threads are kept for the next clients, never more than one per place
// plus those two.
// A client over its user's share, or over the total, waits in line until a
// place it may take is given back: the thread that gives it back serves it
// next. Only when that line is full too is a client turned away
// (disconnected without a reply).
class PipeServer {
  public:
    PipeServer(const PipeServerLimits& limits, const platform::StopEvent& stop)
        : limits_(limits),
          slots_(limits.clients, limits.clients_per_user),
          stop_(stop),
          listener_(platform::make_pipe_listener()),
          timer_(platform::WaitableTimer::create()) {}

    // Serves until the stop event is signalled and every client being served
    // is finished. This thread only watches for the stop.
    void run() {
        {
            std::lock_guard guard(lock_);
            start_thread();
        }
        stop_.wait();
        listener_->interrupt();
        std::vector<std::thread> threads;
        {
            std::lock_guard guard(lock_);
            stopped_ = true;
            threads.swap(threads_);
        }
        roles_.notify_all();
        for (std::thread& t : threads)
            t.join();
    }

  private:
    enum class Role { none, acceptor, standby };
    void work();
    // With the lock held (released while a client is served): serves the
    // client, then the clients in line that may take its place after it.
    void serve(Connection current, std::unique_lock<std::mutex>& guard);
    // With the lock held: a place for the client, a place in line, or neither.
    enum class Admission { serve, wait_in_line, turned_away };
    Admission admit(Connection& connection);
    // With the lock held, after a place was given back: the first client in
    // line that may take a place now; clients whose deadline passed in line
    // are dropped.
    std::optional<Connection> next_in_line();
    // With the lock held: a role fell free; a thread without one takes it.
    void open_role();
    void start_thread();
    void note_turned_away(const std::string& user);

    const PipeServerLimits limits_;
    ClientSlots slots_;
    const platform::StopEvent& stop_;
    std::unique_ptr<platform::PipeListener> listener_;
    // Without a timer (the OS would not make one), the acceptor hands the
    // accepting on before every client it serves.
    std::unique_ptr<platform::WaitableTimer> timer_;

    std::mutex lock_;
    std::condition_variable roles_;  // threads without a role wait here
    size_t roleless_ = 0;
    bool acceptor_taken_ = false;
    bool acceptor_serving_ = false;
    Clock::time_point serving_since_{};  // the acceptor's current client
    bool timer_armed_ = false;
    uint64_t tenure_ = 0;  // counts acceptors, to tell one that was replaced
    bool standby_taken_ = false;
    bool stopped_ = false;
    std::list<Connection> line_;  // waiting for a place
    std::vector<std::thread> threads_;
    size_t turned_away_ = 0;
    Clock::time_point turned_away_logged_{};
};

void PipeServer::work() {
    std::unique_lock guard(lock_);
    Role role = Role::none;
    uint64_t tenure = 0;
    for (;;) {
        if (stopped_) return;
        if (role == Role::none) {
            if (!acceptor_taken_) {
                acceptor_taken_ = true;
                tenure = ++tenure_;
                role = Role::acceptor;
                if (timer_ && !standby_taken_) open_role();
            } else if (timer_ && !standby_taken_) {
                standby_taken_ = true;
                role = Role::standby;
            } else {
                ++roleless_;
                roles_.wait(guard);
                --roleless_;
                continue;
            }
        }

        if (role == Role::standby) {
            guard.unlock();
            bool fired = timer_->wait(stop_);
            guard.lock();
            if (!fired) return;  // stopping
            timer_armed_ = false;
            if (!acceptor_serving_) continue;
            Clock::time_point due = serving_since_ + kTakeOver;
            if (Clock::now() < due) {
                // A later client than the one the timer was armed for.
                timer_->arm(std::chrono::duration_cast<std::chrono::microseconds>(
                    due - Clock::now() + std::chrono::microseconds(1)));
                timer_armed_ = true;
                continue;
            }
            // The acceptor is stuck with a client: its accepting is ours now.
            acceptor_serving_ = false;
            standby_taken_ = false;
            tenure = ++tenure_;
            role = Role::acceptor;
            open_role();
            continue;
        }

        guard.unlock();
        platform::AcceptResult accepted = listener_->accept(stop_);
        std::optional<Connection> current;
        if (accepted.status == platform::AcceptStatus::connected) {
            Clock::time_point deadline = Clock::now() + limits_.deadline;
            std::string user = accepted.client->user();
            current = Connection{std::move(accepted.client), std::move(user), deadline};
        }
        if (accepted.next_instance_error != 0)
            log("ALARM: no pipe instance stands for the next client, err=%lu",
                accepted.next_instance_error);
        switch (accepted.status) {
            case platform::AcceptStatus::create_failed:
                log("ALARM: CreateNamedPipe failed, err=%lu", accepted.error);
                stop_.wait_for(milliseconds(1000));
                break;
            case platform::AcceptStatus::wait_failed:
                // E.g. out of descriptors: the client stays queued; don't spin.
                stop_.wait_for(milliseconds(10));
                break;
            case platform::AcceptStatus::stopped:
            case platform::AcceptStatus::connected:
                break;
        }
        guard.lock();
        if (accepted.status == platform::AcceptStatus::stopped || stopped_) return;
        if (!current || admit(*current) != Admission::serve) continue;

        if (timer_) {
            acceptor_serving_ = true;
            serving_since_ = Clock::now();
            if (!timer_armed_) {
                timer_->arm(kTakeOver);
                timer_armed_ = true;
            }
        } else {
            acceptor_taken_ = false;
            role = Role::none;
            open_role();
        }
        serve(std::move(*current), guard);
        if (role == Role::acceptor && tenure == tenure_) {
            // Still the acceptor: nobody took over. The timer runs on; the
            // standby finds nothing to do when it fires.
            acceptor_serving_ = false;
        } else {
            role = Role::none;
        }
    }
}

void PipeServer::serve(Connection current, std::unique_lock<std::mutex>& guard) {
    for (;;) {
        guard.unlock();
        serve_client(*current.client, current.deadline, stop_);
        current.client.reset();
        guard.lock();
        // The place is given back in the same locked step in which this
        // thread takes the next client in line, so no client in line is left
        // without a place or a thread.
        slots_.give_back(current.user);
        if (stopped_) return;
        std::optional<Connection> next = next_in_line();
        if (!next) return;
        current = std::move(*next);
    }
}

PipeServer::Admission PipeServer::admit(Connection& connection) {
    if (slots_.take(connection.user)) return Admission::serve;
    size_t mine = 0;
    for (const Connection& c : line_)
        mine += c.user == connection.user;
    if (line_.size() >= slots_.total() || mine >= slots_.per_user()) {
        note_turned_away(connection.user);
        return Admission::turned_away;
    }
    line_.push_back(std::move(connection));
    return Admission::wait_in_line;
}

std::optional<Connection> PipeServer::next_in_line() {
    Clock::time_point now = Clock::now();
    for (auto it = line_.begin(); it != line_.end();) {
        if (it->deadline <= now) {
            it = line_.erase(it);
            continue;
        }
        if (slots_.take(it->user)) {
            Connection next = std::move(*it);
            line_.erase(it);
            return next;
        }
        ++it;
    }
    return std::nullopt;
}

void PipeServer::open_role() {
    if (roleless_ > 0)
        roles_.notify_one();
    else
        start_thread();
}

void PipeServer::start_thread() {
    if (stopped_) return;
    try {
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // No thread to be had: the role stays open until a thread is free.
        log("Could not start a pipe server thread");
    }
}

// Logged at most once a second, with a count, so a flood of connections
// cannot flood the log.
void PipeServer::note_turned_away(const std::string& user) {
    ++turned_away_;
    Clock::time_point now = Clock::now();
    if (now - turned_away_logged_ < std::chrono::seconds(1)) return;
    turned_away_logged_ = now;
    log("Turned away %llu client(s) over the limits (%llu per user, %llu in all, as many "
        "waiting); the last from user %s",
        static_cast<unsigned long long>(turned_away_),
        static_cast<unsigned long long>(slots_.per_user()),
        static_cast<unsigned long long>(slots_.total()), user.empty() ? "unknown" : user.c_str());
    turned_away_ = 0;
}

}  // namespace

void serve_client(platform::PipeClient& client, Clock::time_point deadline,
                  const platform::StopEvent& stop) {
    std::array<char, kMaxRequestBytes + 1> buffer{};
    platform::ReadResult read =
        client.read_message(buffer.data(), kMaxRequestBytes, time_left(deadline), stop);
    switch (read.status) {
        case platform::ReadStatus::ok:
            if (read.length > 0) break;
            [[fallthrough]];
        case platform::ReadStatus::failed:
            log("Pipe read failed");
            return;
        case platform::ReadStatus::timed_out:
            log("Client sent no request before its deadline");
            return;
        case platform::ReadStatus::stopped:
            return;
    }
    Caller caller{client.caller_is_admin(), client.file_reader()};
    Turn turn{deadline, [&client] { return client.still_connected(); }};
    std::optional<std::string> reply =
        dispatch(std::string_view(buffer.data(), read.length), caller, turn);
    if (!reply) return;
    std::string_view sent = cap_reply(*reply);
    if (!client.write_message(sent, std::max(time_left(deadline), kReplyAllowance))) {
        log("Client did not take its reply");
        return;
    }
    log_text("Response: " + std::string(sent));
}

void run_pipe_server(const platform::StopEvent& stop, const PipeServerLimits& limits) {
    log("Pipe server started");
    PipeServer(limits, stop).run();
    log("Pipe server stopped");
}

}  // namespace tirn::service
