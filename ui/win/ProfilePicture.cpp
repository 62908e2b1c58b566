/*
 * Lets the user pick an image and turns it into a square PNG profile picture. The chosen path goes
 * to WriteProfilePicture, which decodes the first frame, cuts and scales it through a chain of WIC
 * sources, and has EncodePng write the result to a temporary file that then replaces the output.
 * An existing picture therefore stays untouched until the new one is complete. The shared WIC
 * factory must exist beforehand.
 */
#include "ui/win/ProfilePicture.h"

#include <commdlg.h>
#include <wincodec.h>

#include "core/Log.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "ui/PictureGeometry.h"
#include "ui/win/ProcessUi.h"

namespace torvix {
namespace {

// Encodes the picture of `source` (128 x 128) as PNG into the file `path`.
bool EncodePng(IWICImagingFactory* factory, IWICBitmapSource* source, const std::wstring& path) {
  // These references are dropped on return, which closes the file; the caller can rename or delete
  // it only after that.
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  if (FAILED(factory->CreateStream(stream.Put())) || FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) ||
      FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put())) ||
      FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(frame.Put(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
      FAILED(frame->SetSize(kProfilePictureSide, kProfilePictureSide))) {
    return false;
  }
  // SetPixelFormat may replace the requested format with the nearest one the encoder supports, so
  // the pixels are converted to whatever it left here.
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (FAILED(frame->SetPixelFormat(&format))) return false;
  ComPtr<IWICBitmapSource> converted;
  if (FAILED(WICConvertBitmapSource(format, source, converted.Put()))) return false;
  // WriteSource pulls the pixels through the whole chain, so a damaged source may fail only here.
  // The frame has to be committed before the encoder.
  return SUCCEEDED(frame->WriteSource(converted.Get(), nullptr)) && SUCCEEDED(frame->Commit()) &&
         SUCCEEDED(encoder->Commit());
}

std::wstring FolderOf(const std::wstring& path) {
  // "pics\me.png" gives "pics"; a bare "me.png" gives ".", the current directory.
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

}  // namespace

PictureOutcome WriteProfilePicture(const std::string& sourcePath, const std::string& outputPath) {
  IWICImagingFactory* factory = WicFactory();
  if (factory == nullptr) return PictureOutcome::kFailed;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  UINT width = 0;
  UINT height = 0;
  if (FAILED(factory->CreateDecoderFromFilename(Utf8ToWideString(sourcePath).c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, decoder.Put())) ||
      FAILED(decoder->GetFrame(0, frame.Put())) || FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0) {
    TLOG(kLogWarning, "The chosen picture could not be decoded");
    return PictureOutcome::kFailed;
  }
  // The square is cut before scaling: the shorter side becomes exactly 128 pixels, the cut
  // stays inside the picture, and a very long thin picture is never scaled up whole.
  const SquareCut square = CentreSquare(width, height);
  ComPtr<IWICBitmapSource> pixels;
  ComPtr<IWICBitmapClipper> clipper;
  ComPtr<IWICBitmapScaler> scaler;
  const WICRect cut{static_cast<INT>(square.x), static_cast<INT>(square.y), static_cast<INT>(square.side),
                    static_cast<INT>(square.side)};
  // Each stage only wraps the one before; no full-size copy is made here.
  if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(), pixels.Put())) ||
      FAILED(factory->CreateBitmapClipper(clipper.Put())) || FAILED(clipper->Initialize(pixels.Get(), &cut)) ||
      FAILED(factory->CreateBitmapScaler(scaler.Put())) ||
      FAILED(scaler->Initialize(clipper.Get(), kProfilePictureSide, kProfilePictureSide, WICBitmapInterpolationModeFant))) {
    return PictureOutcome::kFailed;
  }

  const std::wstring output = Utf8ToWideString(outputPath);
  wchar_t temporary[MAX_PATH] = {};
  // The 0 makes the call choose a unique name and create the file, so every later failure has to
  // delete it. It lies beside the output because MoveFileExW, without MOVEFILE_COPY_ALLOWED,
  // cannot move a file to another volume.
  if (::GetTempFileNameW(FolderOf(output).c_str(), L"tvx", 0, temporary) == 0) {
    TLOG(kLogWarning, "GetTempFileNameW beside the profile picture failed: %lu", ::GetLastError());
    return PictureOutcome::kFailed;
  }
  const bool encoded = EncodePng(factory, scaler.Get(), temporary);
  if (!encoded || !::MoveFileExW(temporary, output.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Logged before DeleteFileW, which could overwrite the last error.
    TLOG(kLogWarning, "The profile picture could not be written (%s): %lu", encoded ? "MoveFileExW" : "PNG encoder",
         ::GetLastError());
    ::DeleteFileW(temporary);
    return PictureOutcome::kFailed;
  }
  return PictureOutcome::kWritten;
}

PictureOutcome ChooseProfilePicture(const std::string& outputPath, HWND owner) {
  static constexpr wchar_t kPatterns[] = L"*.bmp;*.dib;*.wdp;*.mdp;*.hdp;*.gif;*.png;*.jpg;*.jpeg;*.tif;*.ico";
  // The dialog expects pairs of label and pattern, closed by an extra null. The patterns serve as
  // both, and c_str() supplies the final null.
  std::wstring filter = std::wstring(kPatterns) + L'\0' + kPatterns + L'\0';
  wchar_t path[260] = {};
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path;
  // A longer path makes the dialog call fail with an error code, which ends as kFailed and not as
  // a cancel.
  dialog.nMaxFile = 260;
  dialog.lpstrTitle = L"Profilbild auswählen";
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER;
  if (!::GetOpenFileNameW(&dialog)) {
    const DWORD error = ::CommDlgExtendedError();
    // Zero means the user closed or cancelled the dialog, which is no error and is not logged.
    if (error == 0) return PictureOutcome::kCancelled;
    TLOG(kLogWarning, "GetOpenFileNameW failed: %lu", error);
    return PictureOutcome::kFailed;
  }
  return WriteProfilePicture(WideToUtf8String(path), outputPath);
}

}  // namespace torvix
