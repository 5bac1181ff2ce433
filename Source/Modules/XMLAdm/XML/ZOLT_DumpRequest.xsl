<?xml version="1.0" encoding="UTF-8"?>
<!-- The request one collection is serving: its stored values and its four lists. An idle
     collection shows an empty page. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template name="rows">
    <xsl:param name="title"/>
    <xsl:param name="rows"/>
    <h3><xsl:value-of select="$title"/></h3>
    <table border="1">
      <xsl:for-each select="$rows">
        <tr><td><xsl:value-of select="Name"/></td><td><xsl:value-of select="Value"/></td></tr>
      </xsl:for-each>
    </table>
  </xsl:template>
  <xsl:template match="/">
    <html>
      <head><title>Request</title></head>
      <body>
        <xsl:for-each select="document/Request">
          <h2>Request <span id="RequestNo"><xsl:value-of select="RequestNo"/></span></h2>
          <table id="Values" border="1">
            <tr><td>Action</td><td><xsl:value-of select="Action"/></td></tr>
            <tr><td>Async</td><td><xsl:value-of select="Async"/></td></tr>
            <tr><td>Start time</td><td><xsl:value-of select="StartTime"/></td></tr>
            <tr><td>Remote host</td><td><xsl:value-of select="RemoteHost"/></td></tr>
            <tr><td>Error code</td><td><xsl:value-of select="ErrorCode"/></td></tr>
            <tr><td>Killed</td><td><xsl:value-of select="Killed"/></td></tr>
          </table>
          <xsl:call-template name="rows">
            <xsl:with-param name="title">HTTP fields</xsl:with-param>
            <xsl:with-param name="rows" select="HTTPFields/HTTPField"/>
          </xsl:call-template>
          <xsl:call-template name="rows">
            <xsl:with-param name="title">Cookies</xsl:with-param>
            <xsl:with-param name="rows" select="Cookies/Cookie"/>
          </xsl:call-template>
          <xsl:call-template name="rows">
            <xsl:with-param name="title">Context</xsl:with-param>
            <xsl:with-param name="rows" select="Contexts/Context"/>
          </xsl:call-template>
          <h3>Call stack</h3>
          <ol id="CallStack">
            <xsl:for-each select="CallStacks/CallStack"><li><xsl:value-of select="."/></li></xsl:for-each>
          </ol>
        </xsl:for-each>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
