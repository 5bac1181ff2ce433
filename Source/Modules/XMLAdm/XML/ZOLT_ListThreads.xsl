<?xml version="1.0" encoding="UTF-8"?>
<!-- The framework's threads, in the order they were registered. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <html>
      <head><title>Threads</title></head>
      <body>
        <h2>Threads (<span id="Count"><xsl:value-of select="document/Threads/@Count"/></span>)</h2>
        <table id="Threads" border="1">
          <tr><th>ID</th><th>Created</th><th>Name</th><th>Infos</th><th>Suspended</th></tr>
          <xsl:for-each select="document/Threads/Thread">
            <tr>
              <td><xsl:value-of select="ID"/></td>
              <td><xsl:value-of select="DateCreated"/><xsl:value-of select="' '"/><xsl:value-of select="TimeCreated"/></td>
              <td><xsl:value-of select="Name"/></td>
              <td><xsl:value-of select="Infos"/></td>
              <td>
                <xsl:choose>
                  <xsl:when test="Suspended = '1'">yes</xsl:when>
                  <xsl:otherwise>no</xsl:otherwise>
                </xsl:choose>
              </td>
            </tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
