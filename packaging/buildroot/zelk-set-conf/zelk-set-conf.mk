################################################################################
#
# zelk-set-conf
#
################################################################################

# SPDX-License-Identifier: MIT

# Release 1.2.0: the archive scripts/release-archive makes of commit 11d2723d018485c6b2a528ffbfff734eead71198.
ZELK_SET_CONF_VERSION = 1.2.0
ZELK_SET_CONF_SOURCE = zelk_set_conf-$(ZELK_SET_CONF_VERSION).tar.gz
# The one place of the download site: a file:// URL takes a local directory, and
# ZELK_SET_CONF_OVERRIDE_SRCDIR in local.mk a checkout.
ZELK_SET_CONF_SITE = https://releases.example.org/zelk_set_conf
ZELK_SET_CONF_LICENSE = MIT
ZELK_SET_CONF_LICENSE_FILES = LICENSE
ZELK_SET_CONF_CONF_OPTS = -DBUILD_TESTING=OFF

ifeq ($(BR2_STATIC_LIBS),y)
ZELK_SET_CONF_CONF_OPTS += -DZELK_STATIC=ON
endif

# At boot and on reload, the rule file /etc/zelk.conf (or ZELK_CONF in
# /etc/default/zelk-set-conf) is loaded into the engine; with systemd, again whenever it
# changes (zelk-set-conf-reload.path).
define ZELK_SET_CONF_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(ZELK_SET_CONF_PKGDIR)/S35zelk-set-conf \
		$(TARGET_DIR)/etc/init.d/S35zelk-set-conf
endef

define ZELK_SET_CONF_INSTALL_INIT_SYSTEMD
	$(INSTALL) -D -m 0644 $(ZELK_SET_CONF_PKGDIR)/zelk-set-conf.service \
		$(TARGET_DIR)/usr/lib/systemd/system/zelk-set-conf.service
	$(INSTALL) -D -m 0644 $(ZELK_SET_CONF_PKGDIR)/zelk-set-conf-reload.service \
		$(TARGET_DIR)/usr/lib/systemd/system/zelk-set-conf-reload.service
	$(INSTALL) -D -m 0644 $(ZELK_SET_CONF_PKGDIR)/zelk-set-conf-reload.path \
		$(TARGET_DIR)/usr/lib/systemd/system/zelk-set-conf-reload.path
endef

$(eval $(cmake-package))
