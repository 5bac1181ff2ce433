<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:call-template name="page">
      <xsl:with-param name="title">Vehicle not found</xsl:with-param>
      <xsl:with-param name="body">
        <h2>Vehicle not found</h2>
        <p class="error" id="problem"><xsl:value-of select="document/Problem/Message"/></p>
        <p><a href="/">Back to the vehicles</a></p>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
