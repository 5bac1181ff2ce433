<?xml version="1.0" encoding="UTF-8"?>
<!-- The frame every page of the dealer shares: head, header and footer around its body. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template name="page">
    <xsl:param name="title"/>
    <xsl:param name="body"/>
    <html lang="en">
      <head>
        <meta charset="utf-8"/>
        <title><xsl:value-of select="$title"/> - Garage du Port</title>
        <style>
          body { font-family: sans-serif; margin: 2em auto; max-width: 48em; color: #222; }
          header a { color: inherit; text-decoration: none; }
          table { border-collapse: collapse; }
          th, td { text-align: left; padding: 0.2em 1em 0.2em 0; }
          .note { border-left: 3px solid #ccc; padding-left: 0.8em; margin: 0.6em 0; }
          .error { color: #a00; }
          form label { display: block; margin-top: 0.5em; }
          #pages .page { margin-right: 0.6em; }
        </style>
      </head>
      <body>
        <header><h1><a href="/">Garage du Port</a></h1></header>
        <main><xsl:copy-of select="$body"/></main>
        <footer><p><small>Served by XMLServer from the dealer's SQLite database.</small></p></footer>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
