# DIST/SHA256SUMS: the digest of every release file in DIST, for
# `sha256sum -c SHA256SUMS` there.
#   cmake -DDIST=folder -DFILES=name|name... -P make_sums.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/archives.cmake)
string(REPLACE "|" ";" FILES "${FILES}")
vexb_sums(${DIST} ${FILES})
