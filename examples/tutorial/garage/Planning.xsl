<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:call-template name="page">
      <xsl:with-param name="title">Planning de l'atelier</xsl:with-param>
      <xsl:with-param name="body">
        <h2>Planning de l'atelier</h2>
        <p>Connecté : <span id="staff-user"><xsl:value-of select="document/ZOLT_Params/ZOLT_UserName"/></span>
          (<a href="/ZOLT_Logout">se déconnecter</a>)</p>
        <table id="planning">
          <xsl:for-each select="document/Planning/Appointment">
            <tr class="appointment">
              <td><xsl:value-of select="day | DAY"/></td>
              <td><xsl:value-of select="customer | CUSTOMER"/></td>
              <td><xsl:value-of select="email | EMAIL"/></td>
              <td><xsl:value-of select="vehicle | VEHICLE"/></td>
              <td><xsl:value-of select="service | SERVICE"/></td>
            </tr>
          </xsl:for-each>
        </table>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
