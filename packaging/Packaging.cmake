# SPDX-License-Identifier: GPL-3.0-or-later
# What a Debian system expects besides the program: AppStream metadata,
# manual pages, shell completion, the copyright file and the changelog. The
# .deb itself is made from debian/ by scripts/package.sh.

find_program(VELLUMDROP_GZIP gzip REQUIRED)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(compressed_dir ${CMAKE_BINARY_DIR}/packaging)

# Debian wants manual pages and the changelog compressed, without a time stamp
# in the gzip header so that two builds give the same bytes.
function(vellumdrop_gzip source target)
    set(output ${compressed_dir}/${target}.gz)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_dir}
        COMMAND sh -c "\"$1\" -9 -n -c \"$2\" > \"$3\"" sh ${VELLUMDROP_GZIP} ${source} ${output}
        DEPENDS ${source}
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY VELLUMDROP_COMPRESSED ${output})
endfunction()

vellumdrop_gzip(${PROJECT_SOURCE_DIR}/doc/man/vellumdrop.1 vellumdrop.1)
vellumdrop_gzip(${PROJECT_SOURCE_DIR}/doc/man/vellumdrop-convert.1 vellumdrop-convert.1)
vellumdrop_gzip(${packaging_dir}/changelog changelog)
get_property(compressed_files GLOBAL PROPERTY VELLUMDROP_COMPRESSED)
add_custom_target(vellumdrop_docs ALL DEPENDS ${compressed_files})

install(FILES ${compressed_dir}/vellumdrop.1.gz ${compressed_dir}/vellumdrop-convert.1.gz DESTINATION share/man/man1)
install(FILES ${compressed_dir}/changelog.gz ${packaging_dir}/copyright DESTINATION share/doc/vellumdrop)
install(FILES resources/org.vellumdrop.vellumdrop.metainfo.xml DESTINATION share/metainfo)
# Shell completion, where bash-completion and zsh look for it: Debian's zsh
# reads packages' completions from vendor-completions, and everyone else's
# (/usr/local) from site-functions.
install(FILES ${packaging_dir}/completion/vellumdrop.bash DESTINATION share/bash-completion/completions
        RENAME vellumdrop)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    install(FILES ${packaging_dir}/completion/_vellumdrop DESTINATION share/zsh/vendor-completions)
else()
    install(FILES ${packaging_dir}/completion/_vellumdrop DESTINATION share/zsh/site-functions)
endif()
# The converter is a command of its own too, as its manual page says.
vellumdrop_install_link(../${VELLUMDROP_INSTALL_DIR}/vellumdrop-convert bin vellumdrop-convert)
