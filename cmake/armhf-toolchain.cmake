# Cross build for 32-bit ARM (armhf) with Debian's cross toolchain and the
# multiarch -dev packages; test programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
# The emulator loads the multiarch C library (libc6:armhf, which the armhf
# -dev packages bring) rather than the cross toolchain's older copy under
# /usr/arm-linux-gnueabihf: with the latter's loader, threads and forked
# children of dynamically linked programs crash under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L /)
