# Writes `target`, a copy of the service file `source` in which the
# installed daemon's path, written %%PREFIX%%/sbin/kelvo as the FreeBSD
# ports tree writes it for its rc.d scripts, is replaced by `daemon`,
# %%EXAMPLESDIR%%, where the examples for Linux are installed, by
# `examples`, %%LIBEXECDIR%%, where kelvo's helper programs are, by
# `libexec`, any other %%PREFIX%% by `prefix`, and %%LOCALBASE%%, where
# FreeBSD's packages are installed whatever this one's prefix, by
# /usr/local, as the ports tree sets it.
file(READ "${source}" text)
string(REPLACE "%%PREFIX%%/sbin/kelvo" "${daemon}" text "${text}")
string(REPLACE "%%PREFIX%%" "${prefix}" text "${text}")
string(REPLACE "%%EXAMPLESDIR%%" "${examples}" text "${text}")
string(REPLACE "%%LIBEXECDIR%%" "${libexec}" text "${text}")
string(REPLACE "%%LOCALBASE%%" "/usr/local" text "${text}")
file(WRITE "${target}" "${text}")
