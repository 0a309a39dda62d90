# SPDX-License-Identifier: MIT
SUMMARY = "Rule set loader for the kernel engine"
DESCRIPTION = "Reads a client-filtering rule file, checks it against the built-in \
category catalogue and loads the compiled rule set into the kernel engine (/dev/qintu). \
Needs only the C library at run time."
HOMEPAGE = "https://releases.example.org/zelk_set_conf/"
SECTION = "utils"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=a9c2cc1e5ea3a699490c35766fcd76b3"

# The release archive; its sha256 is set with the release.
SRC_URI = "https://releases.example.org/zelk_set_conf/zelk_set_conf-${PV}.tar.gz"
SRC_URI[sha256sum] = ""
S = "${WORKDIR}/zelk_set_conf-${PV}"

inherit cmake

EXTRA_OECMAKE = "-DBUILD_TESTING=OFF"
