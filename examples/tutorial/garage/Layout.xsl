<?xml version="1.0" encoding="UTF-8"?>
<!-- The frame of every page of the garage. A column is read as "name | NAME": SQLite gives
     the names as the statement writes them, the PostgreSQL driver in upper case. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template name="page">
    <xsl:param name="title"/>
    <xsl:param name="body"/>
    <html lang="fr">
      <head>
        <meta charset="utf-8"/>
        <title><xsl:value-of select="$title"/> - Garage des Écluses</title>
      </head>
      <body>
        <h1><a href="/">Garage des Écluses</a></h1>
        <xsl:copy-of select="$body"/>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
