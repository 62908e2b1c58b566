// The stream loop's round on a stand-in desktop: following the input desktop, restarts from
// the window's events, and the local clipboard.
#include <gtest/gtest.h>

#include "session/HostStreamRound.h"
#include "tests/session/HostRig.h"

namespace torvix::test {
namespace {

// The input desktop as a script: its name, or none while it cannot be opened.
class FakeDesktop final : public IInputDesktop {
 public:
  // On failure the name is left untouched, so a caller may use it only after true.
  bool Open(std::string& name) override {
    if (!input) return false;
    name = *input;
    return true;
  }
  // Records every attempt, failed ones included, so tests can count retries. It reads `input`
  // without a check, so it may only be called while the desktop can be opened.
  bool Attach() override {
    attaches.push_back(*input);
    return !attachFails;
  }
  std::optional<std::string> input = "Default";
  bool attachFails = false;
  std::vector<std::string> attaches;
};

// Drives a HostStreamRound over a HostRig, with the desktop and the event queue under the test's
// control. The round is built from the other three members, so it must stay declared last: members
// are constructed in declaration order and destroyed in reverse.
struct RoundRig {
  explicit RoundRig(RigOptions options = {}) : host(std::move(options)), round(*host.session, desktop, events) {}
  // Rounds of one millisecond over a fast link.
  void Run(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      host.clock.Advance(1);
      round.Run();
      // Everything delivered is acknowledged within the same round, so a full window never holds
      // capture back in these tests.
      host.Ack(host.Deliver());
    }
  }
  // The state bytes in the order sent, over the whole life of the rig. In this packet 0 means
  // access and 1 means none, the reverse of the number in the "Access state switched" log line.
  std::vector<uint8_t> AccessStates() const {
    std::vector<uint8_t> out;
    for (const Bytes& m : OfType(host.delivered, packet_type::kAccess)) out.push_back(m[1]);
    return out;
  }
  void Change(uint32_t seed) {
    Picture& p = host.display.pictures[0];
    p.Detail(0, 0, p.width, p.height, seed);
  }

  HostRig host;
  FakeDesktop desktop;
  BlockingQueue<HostEvent> events;
  HostStreamRound round;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SenderSessionStreamRound, APromptOnTheSecureDesktopStopsCaptureUntilItCloses) {
  LogCapture log;
  RoundRig rig;
  rig.host.StartStream();
  rig.Run(20);
  EXPECT_EQ(rig.round.AttachedDesktop(), "Default");
  // Taken after the first attach has settled, so the later checks measure only what the prompt and
  // its end cause.
  const int capturers = rig.host.display.capturersMade;
  const int frames = rig.host.viewer.frames;

  rig.desktop.input.reset();  // a UAC prompt: this process cannot open the secure desktop
  // The picture has to change here: an unchanged screen yields no frame, and the check below would
  // pass even if capture went on.
  rig.Change(2);
  rig.Run(50);
  EXPECT_EQ(rig.host.viewer.frames, frames) << "captured without access";
  EXPECT_FALSE(rig.host.session->Access());

  rig.desktop.input = "Default";  // the prompt closed
  rig.Run(50);
  EXPECT_EQ(rig.host.display.capturersMade, capturers + 1) << "the capturer starts over";
  // Exactly one frame: the picture changed during the prompt is sent on return, and after that
  // nothing changes.
  EXPECT_EQ(rig.host.viewer.frames, frames + 1);
  EXPECT_EQ(rig.AccessStates(), (std::vector<uint8_t>{0, 1, 0}));
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "Access state switched 0"), 1u) << text;
  EXPECT_EQ(Count(text, "Access state switched 1"), 2u) << text;  // the first attach, and the return
}

TEST(SenderSessionStreamRound, AttachingStartsNoStreamTheViewerDidNotAskFor) {
  // A request for a screen that does not exist: the session streams (its reports start)
  // but no stream was announced, so the first attach has no capturer to restart.
  RoundRig rig;
  InitStreamReqPacket request;
  // The rig has a single screen by default, so index 4 matches nothing.
  request.screenIndex = 4;
  rig.host.Receive(request);
  rig.Run(20);
  EXPECT_EQ(rig.round.AttachedDesktop(), "Default");
  EXPECT_TRUE(rig.host.viewer.announcements.empty());
  EXPECT_EQ(rig.host.display.capturersMade, 0);
}

// Here the other desktop can be opened and attached, so access is never lost: no state 1 appears
// between the two attaches, yet each attach reports its 0 and starts a new capturer.
TEST(SenderSessionStreamRound, AnElevatedHostSideFollowsOntoTheSecureDesktop) {
  RoundRig rig;
  rig.host.StartStream();
  rig.Run(20);
  const int capturers = rig.host.display.capturersMade;
  rig.desktop.input = "Winlogon";
  rig.Run(20);
  EXPECT_EQ(rig.round.AttachedDesktop(), "Winlogon");
  EXPECT_TRUE(rig.host.session->Access());
  EXPECT_EQ(rig.host.display.capturersMade, capturers + 1);
  EXPECT_EQ(rig.AccessStates(), (std::vector<uint8_t>{0, 0}));
}

TEST(SenderSessionStreamRound, AFailedAttachIsTriedAgainAndReportedOnce) {
  LogCapture log;
  RoundRig rig;
  rig.host.StartStream();
  rig.Run(5);
  rig.desktop.input = "Winlogon";
  rig.desktop.attachFails = true;
  rig.Run(10);
  // One attempt for "Default" in the first 5 rounds plus one in each of the 10 failing rounds
  // makes 11.
  EXPECT_EQ(rig.desktop.attaches.size(), 11u) << "once for Default, then every round";
  EXPECT_EQ(rig.round.AttachedDesktop(), "Default");
  rig.desktop.attachFails = false;
  rig.Run(10);
  EXPECT_EQ(rig.round.AttachedDesktop(), "Winlogon");
  // The first round after the failure ends succeeds, the twelfth attempt; the nine rounds after it
  // find the desktop already attached and do not try again.
  EXPECT_EQ(rig.desktop.attaches.size(), 12u);
  // Ten failed rounds give a single 1: the loss is reported when the state changes, not per
  // attempt.
  EXPECT_EQ(rig.AccessStates(), (std::vector<uint8_t>{0, 1, 0}));
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "Access state switched 0"), 1u) << text;
  EXPECT_EQ(Count(text, "Access state switched 1"), 2u) << text;
}

TEST(SenderSessionStreamRound, EventsOfOneRoundRestartTheStreamOnceOnTheChosenScreen) {
  RoundRig rig(RigOptions{{Screen(0, 0, 0, 64, 48), Screen(1, 64, 0, 64, 48)}});
  rig.host.StartStream();
  rig.Run(20);
  std::vector<uint8_t> announcements = rig.host.viewer.announcements;
  std::vector<int32_t> capturers = rig.host.display.capturerScreens;
  // All three events are queued before the next round. The display changes on either side of the
  // choice must neither add restarts nor push screen 1 aside.
  rig.events.Push({HostEvent::kDisplayChanged, 0});
  rig.events.Push({HostEvent::kScreenChosen, 1});
  rig.events.Push({HostEvent::kDisplayChanged, 0});
  rig.Run(20);
  // The lists from before, extended by one entry each, are the full expectation, so a second
  // restart or one on screen 0 would fail the comparison.
  announcements.push_back(1);
  capturers.push_back(1);
  EXPECT_EQ(rig.host.viewer.announcements, announcements);
  EXPECT_EQ(rig.host.display.capturerScreens, capturers);
}

TEST(SenderSessionStreamRound, TheViewersClipboardTextDoesNotComeBack) {
  RoundRig rig;
  rig.host.StartStream();
  rig.Run(5);
  ClipboardTextPacket fromViewer;
  fromViewer.text = "vom Betrachter";
  rig.host.Receive(fromViewer);
  rig.events.Push({HostEvent::kClipboardChanged, 0});  // the change that writing it caused
  rig.Run(5);
  EXPECT_TRUE(OfType(rig.host.delivered, packet_type::kClipboardText).empty());
  // This text did not come from the viewer, so the same kind of event must now send it.
  rig.host.clipboard.SetQuietly("lokal");
  rig.events.Push({HostEvent::kClipboardChanged, 0});
  rig.Run(5);
  const auto sent = OfType(rig.host.delivered, packet_type::kClipboardText);
  ASSERT_EQ(sent.size(), 1u);
  ClipboardTextPacket p;
  ASSERT_TRUE(ReadPacket(sent[0].data(), sent[0].size(), p));
  EXPECT_EQ(p.text, "lokal");
  // An empty local text is not sent.
  rig.host.clipboard.SetQuietly("");
  rig.events.Push({HostEvent::kClipboardChanged, 0});
  rig.Run(5);
  // The delivered messages add up over the test, so the count staying at 1 means the empty text
  // added none.
  EXPECT_EQ(OfType(rig.host.delivered, packet_type::kClipboardText).size(), 1u);
}

}  // namespace
}  // namespace torvix::test
