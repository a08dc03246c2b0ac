# Writes the help text of every command (INPUT) as one HTML page (OUTPUT):
# the text as it is, escaped, in a preformatted block.
#   cmake -DINPUT=help.txt -DOUTPUT=coralvane.html -DVERSION=1.4.2 -P help_to_html.cmake
file(READ ${INPUT} text)
# The console's line ends, should the program have written them.
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "&" "&amp;" text "${text}")
string(REPLACE "<" "&lt;" text "${text}")
string(REPLACE ">" "&gt;" text "${text}")
if(text STREQUAL "")
  message(FATAL_ERROR "${INPUT} is empty: the program printed no help")
endif()
file(WRITE ${OUTPUT} "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<title>coralvane ${VERSION} manual</title>
<style>body { font-family: sans-serif; margin: 2em; } pre { font-size: 0.95em; }</style>
</head>
<body>
<h1>coralvane ${VERSION}</h1>
<p>The help of every command, as <code>coralvane COMMAND --help</code> prints it.</p>
<pre>
${text}</pre>
</body>
</html>
")
