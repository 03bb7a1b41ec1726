// exr_channels WIDTH HEIGHT CHANNELS zip|piz|none OUTPUT.exr
//   Writes a scan-line OpenEXR file of WIDTH x HEIGHT with CHANNELS half-float channels (R, G, B
//   and then c000, c001 ...), every sample zero, for measuring what channels beyond R, G, B and A
//   cost a decoder: OpenEXR inflates every channel of a chunk to give any one of them. A few
//   hundred channels of zeros make a file of a few hundred kilobytes.
#include <ImathBox.h>
#include <ImfPixelType.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <half.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: exr_channels WIDTH HEIGHT CHANNELS zip|piz|none OUTPUT.exr\n");
    return 2;
  }
  try {
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const std::string_view kind = argv[4];
    const Imf::Compression compression = kind == "zip"   ? Imf::ZIP_COMPRESSION
                                         : kind == "piz" ? Imf::PIZ_COMPRESSION
                                                         : Imf::NO_COMPRESSION;
    std::vector<std::string> names = {"R", "G", "B"};
    for (int i = 3; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "c%03d", i - 3);
      names.emplace_back(name);
    }
    names.resize(static_cast<std::size_t>(std::max(count, 1)));
    Imf::Header header(width, height, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, compression);
    for (const std::string& name : names)
      header.channels().insert(name, Imf::Channel(Imf::HALF));
    Imf::OutputFile file(argv[5], header, 1);
    // One row of zeros serves every channel and every line: the slices' y stride is 0.
    const std::vector<half> row(static_cast<std::size_t>(width), half(0.0f));
    Imf::FrameBuffer frame;
    for (const std::string& name : names)
      frame.insert(
          name, Imf::Slice(Imf::HALF, const_cast<char*>(reinterpret_cast<const char*>(row.data())),
                           sizeof(half), 0));
    file.setFrameBuffer(frame);
    file.writePixels(height);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
