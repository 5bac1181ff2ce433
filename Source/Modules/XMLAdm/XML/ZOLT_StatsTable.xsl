<?xml version="1.0" encoding="UTF-8"?>
<!-- What every statistics page shares: each element with children becomes a table of its
     plain values (names as headers), followed by the tables of its own nested elements. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:param name="title"/>
  <xsl:template match="/">
    <html>
      <head><title><xsl:value-of select="$title"/></title></head>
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
      <tr>
        <xsl:for-each select="*[not(*)]"><th><xsl:value-of select="name()"/></th></xsl:for-each>
      </tr>
      <tr>
        <xsl:for-each select="*[not(*)]"><td><xsl:value-of select="."/></td></xsl:for-each>
      </tr>
    </table>
    <xsl:apply-templates select="*[*]"/>
  </xsl:template>
</xsl:stylesheet>
