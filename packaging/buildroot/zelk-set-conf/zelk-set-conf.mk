# SPDX-License-Identifier: MIT
################################################################################
#
# zelk-set-conf
#
################################################################################

ZELK_SET_CONF_VERSION = 1.1.0
ZELK_SET_CONF_SOURCE = zelk_set_conf-$(ZELK_SET_CONF_VERSION).tar.gz
ZELK_SET_CONF_SITE = https://releases.example.org/zelk_set_conf
ZELK_SET_CONF_LICENSE = MIT
ZELK_SET_CONF_LICENSE_FILES = LICENSE
ZELK_SET_CONF_CONF_OPTS = -DBUILD_TESTING=OFF

ifeq ($(BR2_STATIC_LIBS),y)
ZELK_SET_CONF_CONF_OPTS += -DZELK_STATIC=ON
endif

$(eval $(cmake-package))
