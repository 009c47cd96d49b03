# Writes the bytes of IN as a char array (no delimiter can clash with the text).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR bytes "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
file(WRITE ${OUT} "#include <string_view>\nnamespace ${NS} {\nnamespace { constexpr char kText[] = {${body} 0}; }\nstd::string_view ${FUNC}() { return {kText, ${bytes}}; }\n}\n")
