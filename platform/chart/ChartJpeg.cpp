// The chart's bitmap and its JPEG encoding.

#include <cairo.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "platform/automation/HandlePtr.h"
#include "platform/chart/Chart.h"
#include "platform/chart/LibJpeg.h"

namespace platform::chart {
namespace {

using SurfacePtr = automation::HandlePtr<cairo_surface_t, cairo_surface_destroy>;
using ContextPtr = automation::HandlePtr<cairo_t, cairo_destroy>;

// libjpeg reports errors through a callback that must not return: it jumps back here.
struct TJpegError {
  // Stays the first member: OnJpegError casts the jpeg_error_mgr pointer held in info->err back to
  // the whole struct.
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

// Formats the message while info is still intact, then lands in the setjmp branch of Encode, which
// cleans up and throws.
void OnJpegError(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  (*info->err->format_message)(info, error->Message);
  std::longjmp(error->Jump, 1);
}

// The JPEG of a cairo RGB24 surface (native-endian 0x00RRGGBB words).
std::string Encode(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* pixels = cairo_image_surface_get_data(surface);

  jpeg_compress_struct info{};
  TJpegError error{};
  // Set before jpeg_create_compress, which can already report an error through it.
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = OnJpegError;
  // Null and zero make jpeg_mem_dest allocate the output itself; releasing it is left to this
  // function, on the error path and on the success path.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Nothing with a destructor lives between setjmp and the end of the compression.
  if (setjmp(error.Jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    throw EChartError(std::string("JPEG - ") + error.Message);
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;  // cairo's word order on a little-endian machine
  // Reads in_color_space, so it must come after the input fields are filled in.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // Rows lie stride bytes apart, and the stride may exceed width * 4: with a stride of 16,
    // scanline 2 starts at byte 32.
    JSAMPROW row = pixels + static_cast<size_t>(info.next_scanline) * stride;
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Writes out the remaining data and settles buffer and size, so the copy into bytes has to wait
  // for it.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

}  // namespace

std::string TChart::CreateJpeg() const {
  static_assert(std::endian::native == std::endian::little, "cairo's RGB24 words as BGRX bytes");
  if (Width <= 0 || Height <= 0)
    throw EChartDrawError("Invalid bitmap size " + std::to_string(Width) + "x" +
                          std::to_string(Height));
  // On failure cairo returns a surface in an error state, not null, hence the status check.
  const SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, Width, Height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw EChartDrawError(cairo_status_to_string(cairo_surface_status(surface.get())));
  {
    // The inner scope destroys the context before encoding starts. A cairo context keeps its first
    // error, so one check after Draw covers the calls made on it.
    const ContextPtr cr(cairo_create(surface.get()));
    Draw(cr.get(), Width, Height);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
      throw EChartDrawError(cairo_status_to_string(cairo_status(cr.get())));
  }
  return Encode(surface.get());
}

}  // namespace platform::chart
