// Pictures for the gallery and the picture tests, made in memory with WIC.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace torvix::gallery {

// width x height pixels of one colour (0xAARRGGBB), or `pixels` (top-down, 0xAARRGGBB), encoded
// in a WIC container (GUID_ContainerFormatPng, ...). Empty when WIC fails.
std::string EncodePicture(const GUID& container, uint32_t width, uint32_t height, uint32_t argb);
std::string EncodePixels(const GUID& container, uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels);
// An uncompressed 24-bit BMP file of one colour (0xRRGGBB).
std::string Bmp24(uint32_t width, uint32_t height, uint32_t rgb);

}  // namespace torvix::gallery
