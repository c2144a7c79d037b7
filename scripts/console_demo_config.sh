# Sourced: console_demo_config DIR makes in DIR a small configuration the console can
# show without a database: a dictionary of the application prefix "KZ", the
# configuration file (two data sources, three processes, three terminals whose
# folders t1, t2, t3 hold their counters) and the one user variable file that must
# exist. The texts are written as code page 1252 bytes, as the runtime reads them.
console_demo_config() {
  local dir="$1"
  mkdir -p "$dir/data" "$dir/t1" "$dir/t2" "$dir/t3"
  # The runtime's form of the folder: '\' for '/'.
  local internal="${dir//\//\\}"
  printf '01*          *01clientes\r\n01       006 ACODE\r\n' >"$dir/KZDICC.DAT"
  : >"$dir/KZCLCFIX.DAT"
  printf '%s\r\n' \
    "TARGETPATH_TEXT\$='Central,Almac\xe9n'" \
    "TARGETPATH_VALUE\$='$internal\\data,$internal\\data'" \
    "PROCESS_TEXT\$='Pedidos,Clientes,Precios'" \
    "PROCESS_VALUE\$=\"'DELETE pedidos.txt','DELETE clientes.txt','DELETE precios.txt'\"" \
    "TERMINAL_TEXT\$='Tienda Norte,Tienda Sur,Almac\xe9n Este'" \
    "TERMINAL_VALUE\$='$internal\\t1,$internal\\t2,$internal\\t3'" \
    "TERMINAL_OPTIONS\$=\"1;2,1;2;3,3\"" >"$dir/KZDorazAzev.cfg.in"
  # printf's %s leaves the \xe9 escapes as text: turn them into the byte.
  sed 's/\\xe9/\xe9/g' "$dir/KZDorazAzev.cfg.in" >"$dir/KZDorazAzev.cfg"
  rm -f "$dir/KZDorazAzev.cfg.in"
  printf '  1041   207' >"$dir/t1/LASTNUMS.DAT"
  printf '   388    19' >"$dir/t2/LASTNUMS.DAT"
  printf '    12     3' >"$dir/t3/LASTNUMS.DAT"
}
