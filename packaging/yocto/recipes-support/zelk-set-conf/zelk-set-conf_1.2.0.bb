# SPDX-License-Identifier: MIT
# packaging/yocto-scarthgap holds this recipe for the scarthgap LTS with WORKDIR in place of
# UNPACKDIR, which that release does not have: a change here goes there too.
SUMMARY = "Rule set loader for the kernel engine"
DESCRIPTION = "Reads a client-filtering rule file, checks it against the built-in \
               category catalogue and loads the compiled rule set into the kernel engine \
               (/dev/qintu). Needs only the C library at run time. A systemd unit and a SysV \
               init script load the rule file (/etc/zelk.conf, or ZELK_CONF in \
               /etc/default/zelk-set-conf) at boot and on reload; with systemd, a path unit \
               loads it again whenever it changes."
HOMEPAGE = "https://releases.example.org/zelk_set_conf/"
BUGTRACKER = "https://releases.example.org/zelk_set_conf/issues/"
SECTION = "utils"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=a9c2cc1e5ea3a699490c35766fcd76b3"

# The one place of the download site; a local directory or mirror is best given through
# PREMIRRORS, or by setting this in local.conf (doc/packaging.md).
ZELK_SET_CONF_SITE ?= "https://releases.example.org/zelk_set_conf"

# Release 1.2.0: the archive scripts/release-archive makes of commit 11d2723d018485c6b2a528ffbfff734eead71198.
SRC_URI = "${ZELK_SET_CONF_SITE}/zelk_set_conf-${PV}.tar.gz \
           file://zelk-set-conf.service \
           file://zelk-set-conf-reload.service \
           file://zelk-set-conf-reload.path \
           file://zelk-set-conf.init \
           "
SRC_URI[sha256sum] = "9dd91cf6013f82a178a1de6da51983b51c65f4295daacdd435e1aefd003038e7"
S = "${UNPACKDIR}/zelk_set_conf-${PV}"

inherit cmake systemd update-rc.d

EXTRA_OECMAKE = "-DBUILD_TESTING=OFF"

CVE_PRODUCT = "zelk_set_conf"

SYSTEMD_SERVICE:${PN} = "zelk-set-conf.service zelk-set-conf-reload.path"
INITSCRIPT_NAME = "zelk-set-conf"
# In rcS, after modutils.sh (S05) has loaded the kernel modules, before the network.
INITSCRIPT_PARAMS = "start 40 S ."

do_install:append() {
    if ${@bb.utils.contains('DISTRO_FEATURES', 'systemd', 'true', 'false', d)}; then
        install -d ${D}${systemd_system_unitdir}
        for unit in zelk-set-conf.service zelk-set-conf-reload.service zelk-set-conf-reload.path; do
            sed -e 's,@BASE_BINDIR@,${base_bindir},g' -e 's,@BINDIR@,${bindir},g' \
                -e 's,@SYSCONFDIR@,${sysconfdir},g' ${UNPACKDIR}/$unit \
                >${D}${systemd_system_unitdir}/$unit
        done
    fi
    if ${@bb.utils.contains('DISTRO_FEATURES', 'sysvinit', 'true', 'false', d)}; then
        install -d ${D}${sysconfdir}/init.d
        sed -e 's,@BINDIR@,${bindir},g' -e 's,@SYSCONFDIR@,${sysconfdir},g' \
            ${UNPACKDIR}/zelk-set-conf.init >${D}${sysconfdir}/init.d/zelk-set-conf
        chmod 0755 ${D}${sysconfdir}/init.d/zelk-set-conf
    fi
}
