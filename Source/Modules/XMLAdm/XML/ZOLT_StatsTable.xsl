<?xml version="1.0" encoding="UTF-8"?>
<!-- What every statistics page shares: each element with children becomes a table of its
     plain values (names as headers), followed by the tables of its own nested elements. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:param name="title"/>
  <xsl:template match="/">
    <html>
      <head>
        <title><xsl:value-of select="$title"/></title>
        <style>
          body { font-family: sans-serif; font-size: 13px; }
          table { border-collapse: collapse; margin-bottom: 1em; }
          th, td { border: 1px solid #aab; padding: 2px 6px; }
          th { background: #dde; }
          caption { text-align: left; font-weight: bold; padding: 2px 0; }
        </style>
      </head>
      <body>
        <h1><xsl:value-of select="$title"/><xsl:if test="string(/*/ZOLT_Pool) != ''"><xsl:value-of select="concat(' ', /*/ZOLT_Pool)"/></xsl:if></h1>
        <!-- The request's standard parameter section is no statistic. -->
        <xsl:apply-templates select="/*/*[*][name() != 'ZOLT_Params']"/>
      </body>
    </html>
  </xsl:template>
  <xsl:template match="*[*]">
    <table border="1">
      <caption><xsl:value-of select="normalize-space(concat(name(), ' ', Name))"/></caption>
      <!-- A mere container (XMLServices, Modules) shows its caption, without empty rows. -->
      <xsl:if test="*[not(*)]">
        <tr>
          <xsl:for-each select="*[not(*)]"><th><xsl:value-of select="name()"/></th></xsl:for-each>
        </tr>
        <tr>
          <xsl:for-each select="*[not(*)]"><td><xsl:value-of select="."/></td></xsl:for-each>
        </tr>
      </xsl:if>
    </table>
    <xsl:apply-templates select="*[*]"/>
  </xsl:template>
</xsl:stylesheet>
