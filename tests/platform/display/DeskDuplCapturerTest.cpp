// The desktop-duplication capturer's frame handling, driven through stand-ins for the
// duplication and the staging texture (the system here has no desktop duplication).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win/WinDeskDuplCapturer.h"

namespace torvix {
namespace {

// What the stand-ins saw; shared with the test, which outlives them.
struct Journal {
  // Counts successful acquires only; timeouts and errors leave nothing to release. At the end of a
  // test it must equal `released`.
  int acquired = 0;
  int released = 0;
  int mapped = 0;
  int unmapped = 0;
  bool frameHeld = false;
  bool textureMapped = false;
  // Cleared by the duplication's destructor, so a test can tell that the last reference is gone
  // without touching the deleted object.
  bool duplicationAlive = true;
  std::vector<std::string> faults;  // calls the capturer must never make
};

// COM interfaces have no virtual destructor by design: objects end through Release, which
// here deletes the most derived object.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <typename Interface>
class FakeUnknown : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void**) override { return E_NOTIMPL; }

 protected:
  virtual ~FakeUnknown() = default;

 private:
  // Starts at 1 for whoever creates the object; a matching Release deletes it.
  ULONG references_ = 1;
};

class FakeResource final : public FakeUnknown<IDXGIResource> {
 public:
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUsage(DXGI_USAGE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEvictionPriority(UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetEvictionPriority(UINT*) override { return E_NOTIMPL; }
};

// One scripted answer of AcquireNextFrame. S_OK with accumulatedFrames 0 is a frame without a new
// picture: it carries only pointer news, yet it has to be released like the others.
struct AcquireResult {
  HRESULT result;
  UINT accumulatedFrames;
};

// Plays back its script, one entry per AcquireNextFrame, and notes calls made in the wrong order
// as faults instead of failing at once, so the test can report them at its end.
class FakeDuplication final : public FakeUnknown<IDXGIOutputDuplication> {
 public:
  FakeDuplication(Journal& journal, DXGI_FORMAT format, std::vector<AcquireResult> script)
      : journal_(journal), format_(format), script_(std::move(script)) {}
  ~FakeDuplication() override { journal_.duplicationAlive = false; }

  // A tiny mode, 4 x 3, with width and height unequal so that a mix-up shows. FakeStaging's pixel
  // array is sized for it.
  void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override {
    *desc = DXGI_OUTDUPL_DESC{};
    desc->ModeDesc.Width = 4;
    desc->ModeDesc.Height = 3;
    desc->ModeDesc.Format = format_;
  }
  HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeout, DXGI_OUTDUPL_FRAME_INFO* info,
                                             IDXGIResource** resource) override {
    if (timeout != 0) journal_.faults.push_back("waited for a frame");
    if (journal_.frameHeld) journal_.faults.push_back("acquired while holding a frame");
    *info = DXGI_OUTDUPL_FRAME_INFO{};
    *resource = nullptr;
    // Past the end of the script the screen stays quiet, so a test may capture more often than it
    // has entries.
    const AcquireResult next = step_ < script_.size() ? script_[step_++] : AcquireResult{DXGI_ERROR_WAIT_TIMEOUT, 0};
    // A failure leaves the frame unheld and the resource null, so the capturer owes no
    // ReleaseFrame for it.
    if (FAILED(next.result)) return next.result;
    ++journal_.acquired;
    journal_.frameHeld = true;
    info->AccumulatedFrames = next.accumulatedFrames;
    *resource = new FakeResource();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT, RECT*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT, DXGI_OUTDUPL_MOVE_RECT*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT, void*, UINT*, DXGI_OUTDUPL_POINTER_SHAPE_INFO*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE MapDesktopSurface(DXGI_MAPPED_RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnMapDesktopSurface() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReleaseFrame() override {
    // Returning here keeps `released` from growing, so a surplus release can't make up for one
    // that was left out elsewhere.
    if (!journal_.frameHeld) {
      journal_.faults.push_back("released a frame not held");
      return DXGI_ERROR_INVALID_CALL;
    }
    // The mapped copy has to be unmapped before the frame goes back.
    if (journal_.textureMapped) journal_.faults.push_back("released the frame while the copy was mapped");
    journal_.frameHeld = false;
    ++journal_.released;
    return S_OK;
  }

 private:
  Journal& journal_;
  DXGI_FORMAT format_;
  std::vector<AcquireResult> script_;
  size_t step_ = 0;
};

// Which step of the staging texture fails; by default they all succeed.
struct StagingBehaviour {
  bool createOk = true;
  bool copyOk = true;
  bool mapOk = true;
  bool mapGivesNull = false;
};

class FakeStaging final : public IDuplicationStaging {
 public:
  FakeStaging(Journal& journal, StagingBehaviour behaviour) : journal_(journal), behaviour_(behaviour) {}
  bool Create(UINT width, UINT, size_t& rowPitch) override {
    // For the width of 4 this is 32 bytes a row, of which 16 are pixels. A capturer that worked
    // out the pitch from the width would be caught.
    rowPitch = width * 4 + 16;  // textures are often padded
    return behaviour_.createOk;
  }
  bool CopyFrom(IDXGIResource* desktop) override {
    // The desktop picture may be read only between AcquireNextFrame and ReleaseFrame.
    if (desktop == nullptr || !journal_.frameHeld) journal_.faults.push_back("copied without a frame");
    return behaviour_.copyOk;
  }
  bool Map(const uint8_t*& data) override {
    if (journal_.textureMapped) journal_.faults.push_back("mapped twice");
    // A refused Map doesn't count as mapped, so an Unmap after it is a fault.
    if (!behaviour_.mapOk) return false;
    journal_.textureMapped = true;
    ++journal_.mapped;
    // Map can succeed and still yield no data. The texture then counts as mapped and the capturer
    // owes an Unmap.
    data = behaviour_.mapGivesNull ? nullptr : pixels_;
    return true;
  }
  void Unmap() override {
    if (!journal_.textureMapped) journal_.faults.push_back("unmapped a texture that was not mapped");
    journal_.textureMapped = false;
    ++journal_.unmapped;
  }
  const uint8_t* Pixels() const { return pixels_; }

 private:
  Journal& journal_;
  StagingBehaviour behaviour_;
  // Three rows of 32 bytes, padding included: 96 bytes.
  uint8_t pixels_[(4 * 4 + 16) * 3] = {};
};

struct Rig {
  Journal journal;
  std::unique_ptr<WinDeskDuplCapturer> capturer = std::make_unique<WinDeskDuplCapturer>();
  const FakeStaging* staging = nullptr;

  bool Start(std::vector<AcquireResult> script, StagingBehaviour behaviour = {},
             DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM) {
    auto fakeStaging = std::make_unique<FakeStaging>(journal, behaviour);
    // Kept for comparing addresses only. The capturer owns the object from the next line on, so
    // the pointer is of no use after a failed Start.
    staging = fakeStaging.get();
    return capturer->InitWith(ComPtr<IDXGIOutputDuplication>::Attach(new FakeDuplication(journal, format, script)),
                              std::move(fakeStaging));
  }
};

TEST(DeskDuplCapturer, InitReadsTheModeAndInsistsOnBgra) {
  Rig rig;
  ASSERT_TRUE(rig.Start({}));
  EXPECT_TRUE(rig.capturer->IsDesktopDuplication());
  // The pitch is the padded one from the staging texture, 32 bytes, while the buffer size counts
  // bare pixels: 4 * 3 * 4 = 48 bytes.
  EXPECT_EQ(rig.capturer->GetRowPitch(), 4u * 4 + 16);
  EXPECT_EQ(rig.capturer->GetFrameBufferSize(), 4u * 3 * 4);
  const ScreenInfo info = rig.capturer->GetFrameInfo();
  EXPECT_EQ(info.index, kFrameScreenIndex);
  EXPECT_EQ(info.x, 0);
  EXPECT_EQ(info.y, 0);
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.height, 3);

  Rig rgba;
  // Only the order of the colour channels differs here, and Init must still refuse it.
  EXPECT_FALSE(rgba.Start({}, {}, DXGI_FORMAT_R8G8B8A8_UNORM));
  EXPECT_FALSE(rgba.journal.duplicationAlive) << "a failed Init keeps nothing";

  Rig noTexture;
  StagingBehaviour noCreate;
  noCreate.createOk = false;
  EXPECT_FALSE(noTexture.Start({}, noCreate));
  EXPECT_FALSE(noTexture.journal.duplicationAlive);
}

// Each case scripts the first answer, then a timeout, then a new picture. "New picture" thus gives
// a frame, null, and a frame again. "Copy fails" gives null with the capturer lost, and the
// picture waiting in the third entry is never fetched. Access lost and device removed count as
// lost, while a timeout is the ordinary quiet case.
TEST(DeskDuplCapturer, FrameOutcomes) {
  StagingBehaviour copyFails;
  copyFails.copyOk = false;
  StagingBehaviour mapFails;
  mapFails.mapOk = false;
  StagingBehaviour mapNull;
  mapNull.mapGivesNull = true;
  struct Case {
    const char* name;
    AcquireResult acquire;
    StagingBehaviour staging;
    bool frame;
    bool lost;
  } cases[] = {
      {"nothing changed", {DXGI_ERROR_WAIT_TIMEOUT, 0}, {}, false, false},
      {"only the pointer moved", {S_OK, 0}, {}, false, false},
      {"new picture", {S_OK, 1}, {}, true, false},
      {"several pictures since the last call", {S_OK, 3}, {}, true, false},
      {"access lost", {DXGI_ERROR_ACCESS_LOST, 0}, {}, false, true},
      {"device removed", {DXGI_ERROR_DEVICE_REMOVED, 0}, {}, false, true},
      {"copy fails", {S_OK, 1}, copyFails, false, true},
      {"map fails", {S_OK, 1}, mapFails, false, true},
      {"map without data", {S_OK, 1}, mapNull, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The picture, then a quiet moment, then another picture.
    ASSERT_TRUE(rig.Start({c.acquire, {DXGI_ERROR_WAIT_TIMEOUT, 0}, {S_OK, 1}}, c.staging));
    const uint8_t* frame = rig.capturer->CaptureFrame();
    EXPECT_EQ(frame != nullptr, c.frame);
    if (c.frame) {
      // The caller gets the mapped texture itself, not a copy, which is why the frame stays held
      // until the next call.
      EXPECT_EQ(frame, rig.staging->Pixels());
    }
    EXPECT_EQ(rig.capturer->IsLost(), c.lost);

    // Whatever happened, the next call hands the frame back before asking for another; a
    // lost capturer asks for none.
    const int acquiredBefore = rig.journal.acquired;
    EXPECT_EQ(rig.capturer->CaptureFrame(), nullptr);
    EXPECT_FALSE(rig.journal.frameHeld);
    EXPECT_FALSE(rig.journal.textureMapped);
    if (c.lost) {
      EXPECT_EQ(rig.capturer->CaptureFrame(), nullptr);
      EXPECT_EQ(rig.journal.acquired, acquiredBefore);
    } else {
      // Reaches the third entry: neither a quiet moment nor a pointer move may stop later
      // pictures.
      EXPECT_NE(rig.capturer->CaptureFrame(), nullptr);
    }
    // A capturer that isn't lost holds a frame again at this point, so the counts below balance
    // only after Shutdown.
    rig.capturer->Shutdown();
    EXPECT_EQ(rig.journal.acquired, rig.journal.released);
    EXPECT_EQ(rig.journal.mapped, rig.journal.unmapped);
    // The message is built only when the check fails, so front() is not called on an empty vector.
    EXPECT_TRUE(rig.journal.faults.empty()) << rig.journal.faults.front();
  }
}

// No Shutdown here: the destructor alone has to unmap the copy, release the frame and let go of
// the duplication, even when called through a base pointer.
TEST(DeskDuplCapturer, DeletingThroughTheInterfaceReleasesAHeldFrame) {
  Rig rig;
  ASSERT_TRUE(rig.Start({{S_OK, 1}}));
  ASSERT_NE(rig.capturer->CaptureFrame(), nullptr);
  std::unique_ptr<IScreenCapturer> owner = std::move(rig.capturer);
  owner.reset();
  EXPECT_FALSE(rig.journal.frameHeld);
  EXPECT_FALSE(rig.journal.textureMapped);
  EXPECT_FALSE(rig.journal.duplicationAlive);
  EXPECT_TRUE(rig.journal.faults.empty()) << rig.journal.faults.front();
}

}  // namespace
}  // namespace torvix
