# The release's archives, written so that the same files give the same bytes
# wherever and by whomever they are packed. Included by the scripts that
# make each archive.
#
# vexb_zip(ZIP STAGE EPOCH ENTRY...): ZIP of the files STAGE/ENTRY, in that
# order. Every entry is dated EPOCH (seconds; a zip holds nothing before
# 1980-01-01), written in UTC, has mode 0644 and no directory entry, and zip
# -X leaves out the extra fields that carry owners and access times.
# CMake's own archivers are no use here: `cmake -E tar --format=zip` records
# access and change times, and it and CPack's ZIP generator the owner's ids.
function(vexb_zip zip stage epoch)
  set(entries ${ARGN})
  list(TRANSFORM entries PREPEND ${stage}/ OUTPUT_VARIABLE files)
  file(CHMOD ${files} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND touch -d @${epoch} ${files} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${zip})
  get_filename_component(folder ${zip} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 zip -q -X -D ${zip} ${entries}
    WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# vexb_tarball(TARBALL STAGE EPOCH FOLDER): TARBALL, a gzip-compressed tar of
# STAGE/FOLDER and everything under it. GNU tar sorts the names and writes
# every entry with owner and group 0 (no names), time EPOCH, and the modes
# 0755 (folders and programs) or 0644; gzip -n leaves the name and time of
# the stream out of its header.
function(vexb_tarball tarball stage epoch folder)
  file(REMOVE ${tarball})
  execute_process(
    COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
            --mtime=@${epoch} --mode=u=rwX,go=rX --file=- ${folder}
    COMMAND gzip -9 -n
    WORKING_DIRECTORY ${stage} OUTPUT_FILE ${tarball} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# vexb_normalize(FOLDER EPOCH): every file and folder under FOLDER, FOLDER
# included, dated EPOCH, with the modes 0755 (folders and programs) or 0644,
# for a packer that takes them as they are.
function(vexb_normalize folder epoch)
  execute_process(COMMAND chmod -R u=rwX,go=rX ${folder} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find ${folder} -exec touch -h -d @${epoch} {} +
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# vexb_sums(FOLDER NAME...): FOLDER/SHA256SUMS, the SHA-256 digest of each
# FOLDER/NAME in that order, as `sha256sum -c SHA256SUMS` in FOLDER reads it.
function(vexb_sums folder)
  set(sums "")
  foreach(name IN LISTS ARGN)
    file(SHA256 ${folder}/${name} sha256)
    string(APPEND sums "${sha256}  ${name}\n")
  endforeach()
  file(WRITE ${folder}/SHA256SUMS "${sums}")
endfunction()
