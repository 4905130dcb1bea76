#pragma once
// libjpeg's error handling shared by the JPEG decoders and the writer: the
// library's errors jump back to the caller's point instead of exiting.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

namespace orv {

// Error manager with the jump point ExitJpegError returns to.
struct JpegErrorManager {
  jpeg_error_mgr mPub;
  jmp_buf mJump;
};

// Error exit: longjmp to the manager's jump point.
void ExitJpegError(jpeg_common_struct* cinfo);
// Warnings and traces: nothing is printed.
void SilentJpegMessage(j_common_ptr cinfo);

}  // namespace orv
