#!/usr/bin/env bash
# Runs the layering check on small scratch trees of src/ and compares each
# outcome with what it should be: pass or fail, and for a failure, the texts
# its report must contain (the offending files among them).
#   run.sh <path of check_layers.cmake> [cmake]
set -uf
check=$1
cmake=${2:-cmake}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# Every case starts from this clean tree and then writes its own files over it.
# A file is "path>include,include"; "<x/y.hpp>" is written as an angle-bracket
# include and "~x/y.hpp" as an indented "#  include".
base='main.cpp>text/t.hpp,<vector>
      text/t.hpp><string>,text/u.hpp,u.hpp      text/u.hpp>
      platform/p.hpp><cstdio>                   store/s.hpp>text/t.hpp,platform/p.hpp
      net/n.hpp>platform/p.hpp                  http/h.hpp>text/t.hpp
      jobs/j.hpp>store/s.hpp,~net/n.hpp         workspace/w.hpp>jobs/j.hpp,store/s.hpp
      codebase/b.hpp>jobs/j.hpp                 assist/s.hpp>text/t.hpp
      agent/a.hpp>jobs/j.hpp,<app/x.hpp>        app/server.hpp>agent/a.hpp,workspace/w.hpp,jobs/j.hpp'

# name | pass or fail | texts the report must contain, comma separated | files
cases='clean|pass||
main_uses_app|pass||main.cpp>text/t.hpp,app/server.hpp,agent/a.hpp
one_way_feature|pass||agent/c.cpp>workspace/w.hpp,codebase/b.hpp workspace/c.cpp>codebase/b.hpp
angle_brackets_ignored|pass||store/c.cpp><net/n.hpp>,<app/server.hpp>
store_uses_net|fail|src/store/bad.cpp:3 includes "net/n.hpp",store/ (layer 3) may not use net/ (layer 3)|store/bad.cpp>text/t.hpp,~net/n.hpp
lower_uses_higher|fail|src/text/bad.hpp:2 includes "jobs/j.hpp",text/ (layer 1) may not use jobs/ (layer 4)|text/bad.hpp>jobs/j.hpp
two_way_features|fail|feature cycle: agent -> workspace -> agent,src/agent/c.cpp:2 includes "workspace/w.hpp",src/workspace/c.cpp:2 includes "agent/a.hpp"|agent/c.cpp>workspace/w.hpp workspace/c.cpp>agent/a.hpp
three_feature_cycle|fail|feature cycle: agent -> assist -> codebase -> agent,src/agent/c.cpp,src/assist/c.cpp,src/codebase/c.cpp|agent/c.cpp>assist/s.hpp assist/c.cpp>codebase/b.hpp codebase/c.cpp>agent/a.hpp
feature_uses_app|fail|src/agent/c.cpp:2 includes "app/server.hpp": nothing includes app/ but main.cpp|agent/c.cpp>app/server.hpp
unknown_folder|fail|src/jobs/c.cpp:2 includes "nowhere/x.hpp": unknown folder nowhere/|jobs/c.cpp>nowhere/x.hpp
unplaced_folder|fail|src/hunks/: folder not placed in a layer|hunks/h.cpp>text/t.hpp
every_problem_listed|fail|src/store/bad.cpp,src/net/bad.cpp,src/agent/bad.cpp,3 problem(s)|store/bad.cpp>net/n.hpp net/bad.cpp>store/s.hpp agent/bad.cpp>app/server.hpp'

write_file() {  # <src dir> <path>[><include,...>]
  local file=$1/${2%%>*} includes='' inc incs
  [[ $2 == *">"* ]] && includes=${2#*>}
  mkdir -p "$(dirname "$file")"
  echo "// ${2%%>*}" >"$file"
  IFS=, read -ra incs <<<"$includes"
  for inc in "${incs[@]}"; do
    case $inc in
      "<"*) echo "#include $inc" ;;
      "~"*) echo "  #  include \"${inc#\~}\"" ;;
      *) echo "#include \"$inc\"" ;;
    esac >>"$file"
  done
}

status=0
while IFS='|' read -r name expect needles files; do
  src=$root/$name/src
  stamp=$root/$name/stamp
  mkdir -p "$src"
  touch -d @946684800 "$stamp"  # stale, from an earlier run
  for entry in $base $files; do write_file "$src" "$entry"; done
  if "$cmake" -DSOURCE_DIR="$src" -DSTAMP="$stamp" -P "$check" >"$root/$name/out" 2>&1; then
    got=pass
  else
    got=fail
  fi
  problem=
  if [[ $got != "$expect" ]]; then
    problem="expected $expect, got $got"
  elif [[ $got == pass && $(stat -c %Y "$stamp" 2>/dev/null || echo 0) -le 946684800 ]]; then
    problem="passed without touching the stamp"
  elif [[ $got == fail && -e $stamp ]]; then
    problem="failed but left a stamp"
  else
    IFS=, read -ra wanted <<<"$needles"
    for needle in "${wanted[@]}"; do
      grep -qF -- "$needle" "$root/$name/out" || { problem="report lacks: $needle"; break; }
    done
  fi
  if [[ -n $problem ]]; then
    echo "FAIL $name: $problem"
    sed 's/^/     | /' "$root/$name/out"
    status=1
  else
    echo "ok   $name ($got)"
  fi
done <<<"$cases"
exit $status
