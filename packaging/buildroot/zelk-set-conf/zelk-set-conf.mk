################################################################################
#
# zelk-set-conf
#
################################################################################

# SPDX-License-Identifier: MIT

ZELK_SET_CONF_VERSION = 1.1.0
ZELK_SET_CONF_SOURCE = zelk_set_conf-$(ZELK_SET_CONF_VERSION).tar.gz
ZELK_SET_CONF_SITE = https://releases.example.org/zelk_set_conf
ZELK_SET_CONF_LICENSE = MIT
ZELK_SET_CONF_LICENSE_FILES = LICENSE
ZELK_SET_CONF_CONF_OPTS = -DBUILD_TESTING=OFF

ifeq ($(BR2_STATIC_LIBS),y)
ZELK_SET_CONF_CONF_OPTS += -DZELK_STATIC=ON
endif

# At boot and on reload, the rule file /etc/zelk.conf (or ZELK_CONF in
# /etc/default/zelk-set-conf) is loaded into the engine.
define ZELK_SET_CONF_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(ZELK_SET_CONF_PKGDIR)/S35zelk-set-conf \
		$(TARGET_DIR)/etc/init.d/S35zelk-set-conf
endef

define ZELK_SET_CONF_INSTALL_INIT_SYSTEMD
	$(INSTALL) -D -m 0644 $(ZELK_SET_CONF_PKGDIR)/zelk-set-conf.service \
		$(TARGET_DIR)/usr/lib/systemd/system/zelk-set-conf.service
endef

$(eval $(cmake-package))
