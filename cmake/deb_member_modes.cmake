# SPDX-License-Identifier: MIT
# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS).
# CPack gives the three members of a .deb's ar archive the modes of the files
# it wrote them from, and so the umask's; dpkg-deb writes 100644 whatever the
# umask. This sets each member's mode field, bytes 40 to 45 of its 60-byte
# header, to that.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${deb} deb_size)
  set(header 8)  # after "!<arch>\n"
  while(header LESS deb_size)
    math(EXPR mode_at "${header} + 40")
    math(EXPR size_at "${header} + 48")
    file(READ ${deb} member_size OFFSET ${size_at} LIMIT 10)
    string(STRIP "${member_size}" member_size)
    execute_process(COMMAND printf 100644
                    COMMAND dd of=${deb} bs=1 seek=${mode_at} conv=notrunc status=none
                    COMMAND_ERROR_IS_FATAL ANY)
    # Members start at even offsets.
    math(EXPR header "${header} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
