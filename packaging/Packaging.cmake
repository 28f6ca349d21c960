# What a Debian system expects besides the program: AppStream metadata,
# manual pages, the copyright file and the changelog, and the .deb that
# scripts/package.sh makes with CPack.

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
# The converter is a command of its own too, as its manual page says.
install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK \"../${VELLUMDROP_INSTALL_DIR}/vellumdrop-convert\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/vellumdrop-convert\" SYMBOLIC)
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellumdrop)
set(CPACK_PACKAGE_VENDOR "Team Marrowick")
set(CPACK_PACKAGE_CONTACT "Team Marrowick <support@vellumdrop.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Team Marrowick <support@vellumdrop.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vellumdrop.org)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends: what the binaries link, as dpkg-shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Recommends: the Wayland platform plugin, and the codec libraries the
# converter opens only when it meets a HEIC/AVIF, TIFF or JPEG XL image
# (libheif.so.1, libtiff.so.6, libjxl.so.0.7 and libjxl_threads.so.0.7);
# without them everything else works and those images are reported as
# unsupported. Liberation Sans stands in for the window's Arial.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, libheif1, libtiff6, libjxl0.7, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "batch image shrinker
Vellumdrop shrinks many images in one run. List image files (or whole
folders), pick a reduction (1/2, 1/3, 1/4 or 1/N) and an output folder, and
every image gets a reduced copy under its own name; a source image is never
overwritten.

It handles JPEG, PNG, GIF (also animated), BMP and WebP with its own fast
converter, vellumdrop-convert, and TIFF, HEIC, AVIF and JPEG XL when the
recommended libraries are installed. It can also fit images into a box,
convert them to JPEG, PNG or WebP and strip camera details, and runs without
a window too: vellumdrop --shrink.")
include(CPack)
