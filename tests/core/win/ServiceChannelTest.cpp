/*
 * Runs both ends of a named mailbox inside one test process and checks the result code of each
 * operation. A write fills the single slot, the other end waits for it, reads it in place and
 * acknowledges, which frees the slot for the next write. A helper thread that owns a mutex plays
 * the remote process, so that its orderly exit or its death can be staged at a chosen moment. The
 * last tests cover a channel made of two mailboxes, and the object names.
 */
#include "core/win/ServiceChannel.h"

#include "core/ProcessFlags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace torvix {
namespace {

// The process id keeps parallel test runs apart and the counter keeps names within one run apart,
// so no test meets objects left open by another.
std::wstring UniqueName(const wchar_t* what) {
  static std::atomic<int> counter{0};
  return std::wstring(L"TorvixTest") + what + std::to_wstring(::GetCurrentProcessId()) + L"_" +
         std::to_wstring(counter++);
}

// A mutex held by a thread of its own, standing in for the other process's alive mutex
// (a thread that owns a mutex could take it again itself, so the owner must be another one).
class PeerStandIn {
 public:
  // Returns only after the thread has created the mutex as its initial owner, so Handle() can open
  // it by name straight away.
  PeerStandIn() : name_(UniqueName(L"Peer")) {
    std::promise<void> ready;
    auto held = ready.get_future();
    owner_ = std::thread([this, &ready] {
      UniqueHandle m(::CreateMutexW(nullptr, TRUE, name_.c_str()));
      ready.set_value();
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock, [this] { return done_; });
      // Ownership belongs to the thread, so the release has to happen here and not in Exit(). A
      // handle opened earlier through Handle() keeps the mutex in existence after this thread has
      // closed its own.
      if (release_) ::ReleaseMutex(m.Get());
      // otherwise the thread ends holding it: the mutex is abandoned
    });
    held.wait();
  }
  // Does nothing after an earlier Exit(), whichever way that one ended the thread.
  ~PeerStandIn() { Exit(true); }
  UniqueHandle Handle() const { return UniqueHandle(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name_.c_str())); }
  // The peer goes: it releases the mutex, or dies holding it.
  void Exit(bool release) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      // A second call must stop here, since joining an already joined thread throws.
      if (done_) return;
      done_ = true;
      release_ = release;
    }
    // The lock is given up before the join: the owner thread needs it to come out of its wait, so
    // joining with it held would deadlock.
    wake_.notify_all();
    owner_.join();
  }

 private:
  std::wstring name_;
  // Started in the constructor's body, when the members declared below, which the thread uses, are
  // already built.
  std::thread owner_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  bool release_ = false;
};

// Both ends of one mailbox. The creator has to come first, as the opener needs existing objects.
// The checks are EXPECT because ASSERT returns from the function, which a constructor does not
// allow.
struct Pair {
  std::wstring name = UniqueName(L"Box");
  ServiceChannel creator;
  ServiceChannel opener;
  explicit Pair(size_t size = 64) {
    EXPECT_TRUE(creator.Create(name, size, nullptr));
    EXPECT_TRUE(opener.Open(name, size));
  }
};

TEST(ServiceChannel, FreshMailboxReadsAsClosed) {
  ServiceChannel fresh;
  const char record[4] = {9};
  EXPECT_EQ(fresh.Write(record, 1), kChannelClosed);
  EXPECT_EQ(fresh.WaitReadable(), kChannelClosed);
  EXPECT_EQ(fresh.WaitWritable(0), kChannelClosed);
  HelloRecord hello;
  EXPECT_EQ(fresh.ReadHello(hello), kChannelClosed);
  EXPECT_FALSE(fresh.IsOpenWithPeer());
  fresh.Close();
  EXPECT_EQ(fresh.Write(record, 1), kChannelClosed);
  fresh.Close();  // idempotent
}

TEST(ServiceChannel, RecordGoesAcrossAndTheSlotFreesOnAcknowledge) {
  Pair p;
  const uint8_t record[] = {kRecordData, 1, 2, 3};
  ASSERT_EQ(p.creator.Write(record, sizeof record), kChannelDone);
  // A timeout of 0 makes this a poll of the slot's state.
  EXPECT_EQ(p.creator.WaitWritable(0), kChannelTimeout);  // full until the reader is done
  ASSERT_EQ(p.opener.WaitReadable(), kChannelDone);
  EXPECT_EQ(0, std::memcmp(p.opener.Slot().data(), record, sizeof record));
  p.opener.Acknowledge();
  EXPECT_EQ(p.creator.WaitWritable(0), kChannelDone);
}

// Each case gets a new mailbox and a new peer; arrange brings about the situation and act returns
// the code to compare. The creator alone watches the peer's mutex.
TEST(ServiceChannel, ResultTable) {
  struct Case {
    const char* name;
    std::function<void(Pair&, PeerStandIn&)> arrange;
    std::function<int(Pair&)> act;
    int expected;
  };
  // One byte more than the 64-byte mailbox, so the oversized write still names memory that exists.
  const uint8_t record[65] = {kRecordClose};
  const Case cases[] = {
      {"record one byte larger than the mailbox", [](Pair&, PeerStandIn&) {},
       [&](Pair& p) { return p.creator.Write(record, 65); }, kChannelTooLarge},
      {"record exactly the mailbox", [](Pair&, PeerStandIn&) {},
       [&](Pair& p) { return p.creator.Write(record, 64); }, kChannelDone},
      {"peer gone with the slot full",
       [&](Pair& p, PeerStandIn& peer) {
         // Fills the slot first: with a free slot the next write would succeed even though the
         // peer is dead, as the following case shows.
         p.creator.Write(record, 1);
         peer.Exit(false);
       },
       [&](Pair& p) { return p.creator.Write(record, 1); }, kChannelPeerGone},
      {"peer gone with the slot free: the free slot wins", [](Pair&, PeerStandIn& peer) { peer.Exit(false); },
       [&](Pair& p) { return p.creator.Write(record, 1); }, kChannelDone},
      {"peer released its mutex, reader waiting", [](Pair&, PeerStandIn& peer) { peer.Exit(true); },
       [](Pair& p) { return p.creator.WaitReadable(); }, kChannelPeerGone},
      {"other side closed, writer", [](Pair& p, PeerStandIn&) { p.opener.Close(); },
       [&](Pair& p) { return p.creator.Write(record, 1); }, kChannelClosed},
      {"other side closed, reader", [](Pair& p, PeerStandIn&) { p.creator.Close(); },
       [](Pair& p) { return p.opener.WaitReadable(); }, kChannelClosed},
      {"a present record is still read after the writer closed",
       [&](Pair& p, PeerStandIn&) {
         p.opener.Write(record, 1);
         p.opener.SignalClosed();
       },
       [](Pair& p) { return p.creator.WaitReadable(); }, kChannelDone},
      {"hello missing", [](Pair&, PeerStandIn&) {},
       [](Pair& p) {
         HelloRecord h;
         return p.creator.ReadHello(h);
       },
       kChannelTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    PeerStandIn peer;
    p.creator.SetPeerMutex(peer.Handle());
    c.arrange(p, peer);
    EXPECT_EQ(c.act(p), c.expected);
  }
}

TEST(ServiceChannel, OversizedRecordLeavesTheSlotFree) {
  Pair p;
  std::vector<uint8_t> big(65, kRecordData);
  EXPECT_EQ(p.creator.Write(big.data(), big.size()), kChannelTooLarge);
  EXPECT_EQ(p.creator.WaitWritable(0), kChannelDone);
  // The callback reports 65 bytes for a 64-byte slot; the write must be refused after the callback
  // has run, and the slot must not count as full.
  EXPECT_EQ(p.creator.WriteInPlace([](std::span<uint8_t> slot) { return slot.size() + 1; }), kChannelTooLarge);
  EXPECT_EQ(p.creator.WaitWritable(0), kChannelDone);
}

TEST(ServiceChannel, SecondWriteBeforeTheAcknowledgeTimesOut) {
  Pair p;
  const uint8_t record[] = {kRecordClose};
  ASSERT_EQ(p.creator.Write(record, 1), kChannelDone);
  const DWORD start = ::GetTickCount();
  EXPECT_EQ(p.creator.Write(record, 1), kChannelTimeout);
  // The second write gives up by itself after about two seconds. 1900 leaves room for the coarse
  // steps of GetTickCount, and the unsigned subtraction stays right when the counter wraps.
  EXPECT_GE(::GetTickCount() - start, 1900u);
}

TEST(ServiceChannel, HelloTooLargeForATinyMailbox) {
  Pair p(39);
  const uint8_t bytes[39] = {};
  // The 39 bytes fit the mailbox exactly, so this write succeeds and the refusal comes from
  // ReadHello.
  ASSERT_EQ(p.opener.Write(bytes, sizeof bytes), kChannelDone);
  HelloRecord h;
  EXPECT_EQ(p.creator.ReadHello(h), kChannelTooLarge);
}

TEST(ServiceChannel, HelloIsCopiedOutAndFreesTheSlot) {
  Pair p(1024);
  HelloRecord sent;
  sent.processId = 77;
  sent.version = kChannelVersion;
  ASSERT_EQ(p.opener.Write(&sent, sizeof sent), kChannelDone);
  HelloRecord got;
  ASSERT_EQ(p.creator.ReadHello(got), kChannelDone);
  EXPECT_EQ(got.processId, 77u);
  // No Acknowledge() is called here: ReadHello frees the slot itself once it has copied the
  // record.
  EXPECT_EQ(p.opener.WaitWritable(0), kChannelDone);
}

TEST(ServiceChannel, ExistingNamesAreNeverAdopted) {
  Pair p;
  ServiceChannel squatter;
  EXPECT_FALSE(squatter.Create(p.name, 64, nullptr));
  // Any single object of the set existing already is enough to refuse.
  const std::wstring name = UniqueName(L"Part");
  // The handle stays open during the Create below; a named event vanishes with its last handle.
  UniqueHandle stray(::CreateEventW(nullptr, TRUE, FALSE, (name + L"C").c_str()));
  EXPECT_FALSE(squatter.Create(name, 64, nullptr));
  EXPECT_EQ(squatter.Write("x", 1), kChannelClosed);
  EXPECT_FALSE(squatter.Open(UniqueName(L"Missing"), 64));
}

TEST(ServiceChannel, OpenRefusesAMailboxSmallerThanExpected) {
  Pair p(64);
  ServiceChannel larger;
  EXPECT_FALSE(larger.Open(p.name, 1 << 20));
}

TEST(ServiceChannel, CreatedWithTheChannelSecurity) {
  ChannelSecurity security;
  ASSERT_TRUE(security.Valid());
  ServiceChannel box;
  EXPECT_TRUE(box.Create(UniqueName(L"Secured"), 64, security.Get()));
}

TEST(ServiceChannel, ConcurrentInPlaceWritersNeverShareTheSlot) {
  // Each writer fills the record with its own byte, yielding half-way: two writers in the
  // slot at once would leave a record of mixed bytes.
  Pair p(4096);
  constexpr int kWriters = 4;
  constexpr int kRecords = 40;
  std::atomic<int> mixed{0};
  std::atomic<int> received{0};
  std::thread reader([&] {
    // Ends at the first result other than done, which SignalClosed() below brings about.
    while (p.opener.WaitReadable() == kChannelDone) {
      const auto slot = p.opener.Slot();
      for (size_t i = 1; i < slot.size(); ++i) {
        if (slot[i] != slot[0]) {
          ++mixed;
          break;
        }
      }
      // Counted before the acknowledge, so a slot seen free means its last record is already in
      // the total.
      ++received;
      p.opener.Acknowledge();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRecords; ++i) {
        p.creator.WriteInPlace([w](std::span<uint8_t> slot) {
          // Writer 0 fills with 1, writer 3 with 4. In a 4096-byte slot the first 2048 bytes are
          // set, the time slice is offered to other threads, then the rest is set.
          std::memset(slot.data(), w + 1, slot.size() / 2);
          ::Sleep(0);
          std::memset(slot.data() + slot.size() / 2, w + 1, slot.size() - slot.size() / 2);
          return slot.size();
        });
      }
    });
  }
  for (auto& t : writers) t.join();
  while (p.creator.WaitWritable(2000) == kChannelDone && received < kWriters * kRecords) ::Sleep(1);
  // Comes after the loop above so that the last record is not cut off; without it the reader would
  // have no close to end on and the join could hang.
  p.creator.SignalClosed();
  reader.join();
  // The writers ignore their results, so a failed write shows up here as fewer than 4 * 40 = 160
  // records.
  EXPECT_EQ(received, kWriters * kRecords);
  EXPECT_EQ(mixed, 0);
}

// A channel counts as alive while both mailboxes are open and the peer holds its mutex; each case
// takes away one of these and expects the answer to turn false.
TEST(BackendChannel, IsAliveEndsWithEitherMailboxOrPeer) {
  struct Case {
    const char* name;
    std::function<void(BackendChannel&, PeerStandIn&)> act;
  };
  const Case cases[] = {
      {"downstream closed", [](BackendChannel& c, PeerStandIn&) { c.toProcess.SignalClosed(); }},
      {"upstream closed", [](BackendChannel& c, PeerStandIn&) { c.fromProcess.SignalClosed(); }},
      {"peer released its mutex", [](BackendChannel&, PeerStandIn& peer) { peer.Exit(true); }},
      {"peer died holding it", [](BackendChannel&, PeerStandIn& peer) { peer.Exit(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerStandIn peer;
    BackendChannel channel;
    EXPECT_FALSE(channel.IsAlive());  // never connected
    ASSERT_TRUE(channel.toProcess.Create(UniqueName(L"R"), 64, nullptr));
    ASSERT_TRUE(channel.fromProcess.Create(UniqueName(L"S"), 64, nullptr));
    // Each mailbox gets a handle of its own to the same mutex.
    channel.toProcess.SetPeerMutex(peer.Handle());
    channel.fromProcess.SetPeerMutex(peer.Handle());
    EXPECT_TRUE(channel.IsAlive());
    EXPECT_TRUE(channel.IsAlive());  // polling does not steal the mutex
    c.act(channel, peer);
    EXPECT_FALSE(channel.IsAlive());
  }
}

TEST(ServiceChannel, ObjectNamesFollowTheChannelKind) {
  {
    // The block ends this setting before the machine-wide one begins.
    ScopedMachineWideChannel perUser(false);
    EXPECT_EQ(ChannelObjectName(L"KVTR%u", 42), L"KVTR42");
  }
  ScopedMachineWideChannel machineWide(true);
  EXPECT_EQ(ChannelObjectName(L"KVTR%u", 42), L"Global\\KVTR42");
  // A name without a number to fill in gets the same prefix, which places the object in the
  // namespace shared by all sessions.
  EXPECT_EQ(ChannelObjectName(L"TorvixKVTMtx"), L"Global\\TorvixKVTMtx");
}

}  // namespace
}  // namespace torvix
