# Libraries as Debian ships them. Found once here; groups name the imported targets.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(JSONC REQUIRED IMPORTED_TARGET json-c)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# ustar archives (gzip, bzip2, none) of the client's archive writer.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
find_package(JPEG REQUIRED)
# libyuv ships no pkg-config file on Debian 12: an imported target by hand.
find_path(LIBYUV_INCLUDE_DIR libyuv.h)
find_library(LIBYUV_LIBRARY yuv)
if(LIBYUV_INCLUDE_DIR AND LIBYUV_LIBRARY)
  add_library(Libyuv::yuv UNKNOWN IMPORTED)
  set_target_properties(Libyuv::yuv PROPERTIES
    IMPORTED_LOCATION "${LIBYUV_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${LIBYUV_INCLUDE_DIR}")
endif()
# OpenSSL 3 with the 1.1.1 interface the code is written against.
add_compile_definitions(OPENSSL_API_COMPAT=0x10101000L OPENSSL_SUPPRESS_DEPRECATED)
# Speech and audio codec cores under the audio coding module's adapters.
pkg_check_modules(AUDIO_CODECS REQUIRED IMPORTED_TARGET
  opus opencore-amrnb opencore-amrwb vo-amrwbenc libbcg729 spandsp)
# libavcodec's AAC under the fdk-aac call layer of platform/fdkaac.
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavcodec libavutil)
# Offscreen OpenGL ES of the renderers (Mesa EGL; ES 1 calls are looked up through EGL).
pkg_check_modules(GLES REQUIRED IMPORTED_TARGET egl glesv2)
# PNG lookup tables of the beauty filter.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# libsrtp 2.x under the media engine core's SRTP manager (1.x names through mme/mme_srtp_compat.h).
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
# libdav1d's sequence-header parser: the MP4 writer's av1C profile, level and colour bytes.
pkg_check_modules(DAV1D REQUIRED IMPORTED_TARGET dav1d)
# The AV1 codec adapters: libaom encodes, dav1d decodes.
pkg_check_modules(AOM REQUIRED IMPORTED_TARGET aom)
# OpenH264 under the software H.264 encoder and decoder adapters.
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
# LZ4 frames of the cloud log producer's packets (platform/logproducer).
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
# ZeroMQ: the actor layer's stream, bus and in-process sockets.
pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET libzmq)
